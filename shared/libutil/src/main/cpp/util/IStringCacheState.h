// Observer of a string cache's no-caching mode; in a cluster it lives in shared
// memory so that the workers see the mode. Called by the cache's put threads.
#pragma once

namespace util {

class IStringCacheState {
public:
    virtual ~IStringCacheState() = default;
    virtual void setNoCaching(bool noCaching) = 0;
    virtual bool isNoCaching() const = 0;
};

}  // namespace util
