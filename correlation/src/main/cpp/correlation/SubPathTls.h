// The thread-local record of the engine, one per thread, created on first
// use: the thread's current link (owned), the repeated-link check of path
// starts and the thread's share of the sub-path pool. Only its own thread
// touches it (the pool takes credits back from the share); the thread-local
// slot deletes it (its link, and its share back to the pool) when the thread ends.
#pragma once

#include <cstdint>
#include <memory>

#include "correlation/Link.h"
#include "correlation/RecyclingPoolCache.h"

namespace correlation {

class SubPath;

struct SubPathTls {
    // Out of line: giving the share back deletes sub-paths, a complete type there.
    SubPathTls();
    ~SubPathTls();
    SubPathTls(const SubPathTls&) = delete;
    SubPathTls& operator=(const SubPathTls&) = delete;

    std::unique_ptr<Link> currentLink;
    uint64_t lastLinkHash;
    int32_t repeatCount;
    RecyclingPoolCache<SubPath> subPaths;
};

}  // namespace correlation
