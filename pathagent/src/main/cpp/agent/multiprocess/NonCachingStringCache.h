// The string cache of a cluster worker's correlation engine until strings are
// forwarded to the companion: it caches nothing, so every string travels in
// full inside its sub-path. Owned by the multi-process handler; any thread.
#pragma once

#include "util/IStringCache.h"

namespace agent {
namespace multiprocess {

class NonCachingStringCache : public util::IStringCache {
public:
    void setCacheState(util::IStringCacheState*) override {}
    util::HashableString::Key put(util::HashableString::Key, std::unique_ptr<const util::HashableString>) override {
        return 0;
    }
    StringPtr get(util::HashableString::Key) override { return StringPtr(); }
    bool contains(util::HashableString::Key) override { return false; }
    std::uint64_t size() override { return 0; }
    void addListener(std::int64_t, Listener) override {}
    void removeListener(std::int64_t) override {}
};

}  // namespace multiprocess
}  // namespace agent
