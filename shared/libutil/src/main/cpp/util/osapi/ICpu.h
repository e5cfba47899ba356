// The CPU area of the OS facade: the machine's core counts, cached.
#pragma once

#include "util/Result.h"
#include "util/osapi/CoreCountInfo.h"

namespace util {
namespace osapi {

class ICpu {
public:
    virtual ~ICpu() = default;
    virtual Result refreshCoreCountData() = 0;
    virtual Result getCoreCountData(CoreCountInfo& out) = 0;
};

}  // namespace osapi
}  // namespace util
