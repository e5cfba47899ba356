// The cache of strings shared with the server: a string is sent once, then
// referred to by its 64-bit key. Owned by the agent; every operation may be
// called from any thread. Lookups hand out shared ownership, so a string a
// caller holds stays alive even when the cache evicts it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/HashableString.h"

namespace util {

class IStringCacheState;

class IStringCache {
public:
    typedef std::shared_ptr<const HashableString> StringPtr;
    // Called for every newly added string with its key.
    typedef std::function<void(int64_t key, const StringPtr& value)> Listener;

    virtual ~IStringCache() = default;

    // Attaches the observer of the no-caching mode (not owned, may be null).
    virtual void setCacheState(IStringCacheState* state) = 0;
    // Takes ownership of value; returns the key when the string is (or already
    // was) cached, 0 when it was refused.
    virtual HashableString::Key put(HashableString::Key key, std::unique_ptr<const HashableString> value) = 0;
    // The cached string or null; refreshes its recency.
    virtual StringPtr get(HashableString::Key key) = 0;
    virtual bool contains(HashableString::Key key) = 0;
    virtual uint64_t size() = 0;
    // owner: by convention the listener object's address; an owner present already keeps its listener.
    virtual void addListener(int64_t owner, Listener listener) = 0;
    virtual void removeListener(int64_t owner) = 0;
};

}  // namespace util
