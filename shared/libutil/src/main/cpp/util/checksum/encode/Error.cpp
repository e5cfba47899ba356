/*
 * Builds the checksum exception, formatting both values into the message before the base class
 * takes it.
 */
#include "util/checksum/encode/Error.h"

#include <cinttypes>
#include <cstdio>

namespace util {
namespace checksum {
namespace encode {

namespace {

std::string errorText(const std::string& text, uint64_t expected, uint64_t actual) {
    // The longest result is 55 characters, with both values at 16 digits, so 64 bytes hold it and
    // its terminator.
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), " expected=0x%" PRIx64 ", actual=0x%" PRIx64, expected, actual);
    return text + numbers;
}

}  // namespace

Error::Error(const std::string& text, uint64_t expectedChecksum, uint64_t actualChecksum)
    : std::runtime_error(errorText(text, expectedChecksum, actualChecksum)),
      expected(expectedChecksum),
      actual(actualChecksum) {}

}  // namespace encode
}  // namespace checksum
}  // namespace util
