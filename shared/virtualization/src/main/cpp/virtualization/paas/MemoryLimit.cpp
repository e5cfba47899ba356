#include "virtualization/paas/MemoryLimit.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace virtualization {
namespace paas {

uint64_t decimalMemoryLimit(const char* text) {
    if (text == nullptr) return 0;
    // strtoul would turn "-5" into a huge limit: a negative size is no limit.
    const char* start = text;
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    if (*start == '-') return 0;
    const unsigned long value = std::strtoul(start, nullptr, 10);
    return value == ULONG_MAX ? 0 : value;
}

}  // namespace paas
}  // namespace virtualization
