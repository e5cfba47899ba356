// The Linux memory module: /proc/meminfo and /proc/vmstat. Owned by the
// facade; any thread.
#pragma once

#include "util/osapi/Memory.h"

namespace util {
namespace osapi {
namespace linux {

class Memory : public osapi::Memory {
public:
    explicit Memory(OsApi* api) : osapi::Memory(api) {}
    ~Memory() override = default;

protected:
    // Always a success: what cannot be read stays reset and is only logged.
    Result readMemoryData(MemoryData& record) override;

private:
    Result readMemory(MemoryData& record);
    Result readPageFaults(MemoryData& record);
};

}  // namespace linux
}  // namespace osapi
}  // namespace util
