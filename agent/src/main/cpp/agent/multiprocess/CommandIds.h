// The command ids of the frames a worker sends its companion; each has one
// receiver in the companion and one event class in the workers.
#pragma once

#include <cstdint>

namespace agent {
namespace multiprocess {
namespace commandid {

constexpr std::int32_t ADD_METHOD = 1;
constexpr std::int32_t PUT_STRING = 2;
constexpr std::int32_t SEND_SUB_PATH = 3;
constexpr std::int32_t SEND_METRICS = 4;
constexpr std::int32_t GENERIC_METRICS = 5;
constexpr std::int32_t REGISTER_INSTRUMENTED_METHOD = 6;

}  // namespace commandid
}  // namespace multiprocess
}  // namespace agent
