// Lets go of an object that must never be destroyed: what a forked child
// inherits from threads that exist only in its parent (they may have held its
// locks at the fork), or what the host's threads may still reach. The leak
// checker of the sanitizer build is told at the same place, so that it reports
// only real leaks. Any thread.
#pragma once

#include <memory>

#include "util/LeakChecker.h"

namespace util {

// The object, now owned by nobody and kept until the process ends. Owner is a
// sole owner with release(): a std::unique_ptr or a util::PublishedPointer.
template <class Owner>
auto keepUntilExit(Owner&& owner) -> decltype(owner.release()) {
    auto* kept = owner.release();
    ignoreInLeakCheck(kept);
    return kept;
}

}  // namespace util
