// The machine's core counts, three ways; every producer writes three equal
// values into each group. Plain value.
#pragma once

#include <cstdint>

namespace util {
namespace osapi {

struct CoreCountInfo {
    uint32_t real[3] = {0, 0, 0};
    uint32_t logical[3] = {0, 0, 0};
    uint32_t physical[3] = {0, 0, 0};
};

}  // namespace osapi
}  // namespace util
