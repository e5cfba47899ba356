// Generic CPU module: the cache protocol over the core counts; its own read
// fails permanently. Owned by the facade; any thread.
#pragma once

#include "util/osapi/ICpu.h"
#include "util/osapi/OsApiModule.h"
#include "util/osapi/OsResultCache.h"

namespace util {
namespace osapi {

class Cpu : public OsApiModule, public ICpu {
public:
    explicit Cpu(OsApi* api) : OsApiModule(api) {}
    ~Cpu() override = default;

    Result refreshCoreCountData() override;
    Result refreshCoreCountDataIfEmpty();
    Result getCoreCountData(CoreCountInfo& out) override;

protected:
    virtual Result readCoreCountData(CoreCountInfo& record);

private:
    OsResultCache<CoreCountInfo> cache_;
};

}  // namespace osapi
}  // namespace util
