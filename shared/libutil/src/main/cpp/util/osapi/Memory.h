// Generic memory module: the cache protocol over the memory figures; its own
// read fails permanently. Owned by the facade; any thread.
#pragma once

#include "util/osapi/IMemory.h"
#include "util/osapi/OsApiModule.h"
#include "util/osapi/OsResultCache.h"

namespace util {
namespace osapi {

class Memory : public OsApiModule, public IMemory {
public:
    explicit Memory(OsApi* api) : OsApiModule(api) {}
    ~Memory() override = default;

    Result refreshMemoryData() override;
    Result refreshMemoryDataIfEmpty();
    Result getMemoryData(MemoryData& out) override;
    Result getPhysicalMemory(PhysicalMemoryData& out) override;
    Result getSwapMemory(SwapMemoryData& out) override;
    Result getPageFaults(int64_t& out) override;

protected:
    virtual Result readMemoryData(MemoryData& record);

private:
    template <class Copy>
    Result get(Copy&& copy);

    OsResultCache<MemoryData> cache_;
};

}  // namespace osapi
}  // namespace util
