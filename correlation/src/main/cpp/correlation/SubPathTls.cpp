/*
 * Starts a thread's record with no link hash and no repeats counted.
 */
#include "correlation/SubPathTls.h"

#include "correlation/RecyclingPool.h"
#include "correlation/SubPath.h"

namespace correlation {

SubPathTls::SubPathTls() : lastLinkHash(Link::NO_HASH), repeatCount(0) {}

SubPathTls::~SubPathTls() = default;

}  // namespace correlation
