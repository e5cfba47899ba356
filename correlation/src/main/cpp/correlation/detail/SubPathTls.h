// The thread-local record of the engine, one per thread, created on first
// use: the thread's current link (owned) and the repeated-link check of path
// starts. Only its own thread touches it; the thread-local slot deletes it
// (and its link) when the thread ends.
#pragma once

#include <cstdint>
#include <memory>

#include "correlation/Link.h"

namespace correlation {

struct SubPathTls {
    SubPathTls() : lastLinkHash(Link::NO_HASH), repeatCount(0) {}

    std::unique_ptr<Link> currentLink;
    uint64_t lastLinkHash;
    int32_t repeatCount;
};

}  // namespace correlation
