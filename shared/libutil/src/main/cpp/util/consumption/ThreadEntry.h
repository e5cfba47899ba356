// One registered worker thread in the thread table: its live scope (null once
// it finished), its last values and its descriptor. Owned by the thread handler.
#pragma once

#include <cstdint>

#include "util/consumption/Descriptor.h"
#include "util/consumption/Measurement.h"

namespace util {
namespace consumption {

class ThreadScope;

struct ThreadEntry {
    uint64_t key = 0;
    ThreadScope* scope = nullptr;
    Measurement values;
    Descriptor descriptor;
};

}  // namespace consumption
}  // namespace util
