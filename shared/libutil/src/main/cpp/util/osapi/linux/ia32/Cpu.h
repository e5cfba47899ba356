// The Linux CPU module: core counts from /proc/cpuinfo, summed over distinct
// physical packages. Owned by the facade; any thread.
#pragma once

#include "util/osapi/Cpu.h"

namespace util {
namespace osapi {
namespace linux {
namespace ia32 {

class Cpu : public osapi::Cpu {
public:
    explicit Cpu(OsApi* api) : osapi::Cpu(api) {}
    ~Cpu() override = default;

protected:
    Result readCoreCountData(CoreCountInfo& record) override;
};

}  // namespace ia32
}  // namespace linux
}  // namespace osapi
}  // namespace util
