// Lets go of an object that must never be destroyed: what a forked child
// inherits from threads that exist only in its parent (they may have held its
// locks at the fork), or what the host's threads may still reach. The leak
// checker of the sanitizer build is told at the same place, so that it reports
// only real leaks. Any thread.
#pragma once

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_LEAK_CHECKER 1
#endif
#endif

#ifdef KESTROVA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace util {

// The object, now owned by nobody and kept until the process ends. Owner is a
// sole owner with release(): a std::unique_ptr or a util::PublishedPointer.
template <class Owner>
auto keepUntilExit(Owner&& owner) -> decltype(owner.release()) {
    auto* kept = owner.release();
#ifdef KESTROVA_LEAK_CHECKER
    if (kept != nullptr) __lsan_ignore_object(kept);
#endif
    return kept;
}

}  // namespace util
