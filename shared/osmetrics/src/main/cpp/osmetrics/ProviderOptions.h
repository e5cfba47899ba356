// How a metrics provider reaches the system: the directory below which /proc,
// /sys and /etc are read, the flag registry of the OS modules' own switches,
// and the monotonic clock of its intervals. The defaults are the live system;
// tests and fuzz targets put fixtures and a clock of their own in. Plain value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace util {
class FlagRegistry;
}

namespace osmetrics {

struct ProviderOptions {
    // Empty: the live system.
    std::string root;
    // Read by the disk module ("debugDisableDiskBlacklistingNative"); may be null.
    util::FlagRegistry* flagRegistry = nullptr;
    // Nanoseconds of a clock that never goes back; empty: the process's monotonic clock.
    std::function<int64_t()> monotonicNanos;
};

}  // namespace osmetrics
