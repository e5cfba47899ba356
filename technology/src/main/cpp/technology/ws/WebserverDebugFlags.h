// The webserver debug categories: one process-wide 64-bit mask whose bits the
// web request layer tests before it writes a debug line, the table of flag
// names behind the bits, and the operations that switch bits at agent start
// and by name. Configurations are applied on agent threads while request
// threads read the mask, so both masks are atomics used with relaxed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace util {
class FlagRegistry;
class Log;
}  // namespace util

namespace technology {
namespace ws {

struct WebserverDebugFlag {
    const char* name;
    uint64_t bit;
};

// Lookups by name stop at the first matching row, so the order matters.
constexpr size_t webserverDebugFlagCount = 34;
extern const WebserverDebugFlag webserverDebugFlagTable[webserverDebugFlagCount];

// Bit n set: the category of the row with bit n is on. Zero at load.
extern std::atomic<uint64_t> debugCategoryMask;
// The mask as it stood after the flags were read at agent start.
extern std::atomic<uint64_t> configuredDebugCategoryMask;

// Whether a category is on; categories of 64 or more test bit (category mod 64).
inline bool isDebugCategoryOn(int category) {
    return ((debugCategoryMask.load(std::memory_order_relaxed) >> (static_cast<unsigned>(category) & 63u)) & 1u) != 0;
}

// Sets the bit of every row whose boolean flag is true in the registry (never
// clears one), logs each at level 7 when the log admits it, then records the
// result as the configured mask. Called once at agent start.
void applyWebserverDebugFlags(util::Log* log, util::FlagRegistry& flags);

// A copy of the table rows, in table order.
std::vector<WebserverDebugFlag> getWebserverDebugFlagTable();

// Puts the mask back to the state recorded at agent start.
void restoreConfiguredDebugCategoryMask();

// Sets or clears the bit of the first row whose name equals `name` without
// regard to case; an unknown name changes nothing.
void setDebugFlag(const std::vector<WebserverDebugFlag>& table, const std::string& name, bool on);

}  // namespace ws
}  // namespace technology
