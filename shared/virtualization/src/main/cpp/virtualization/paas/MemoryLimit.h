// The arithmetic of memory limits, shared by the PaaS readers: products and
// sums that stick at the 64-bit maximum instead of wrapping to a small limit,
// and the decimal text of a limit in an environment variable. Pure; any thread.
#pragma once

#include <cstdint>

namespace virtualization {
namespace paas {

inline uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// A limit written in decimal (strtoul in base 10: leading blanks, digits up to
// the first other character, none giving 0); null (unset), a negative value and
// a value too large give 0.
uint64_t decimalMemoryLimit(const char* text);

}  // namespace paas
}  // namespace virtualization
