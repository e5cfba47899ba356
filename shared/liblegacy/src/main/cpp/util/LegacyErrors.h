// The one place where the legacy containers raise their range error, so that
// every index, range and fill check reports the same exception and message.
#pragma once

namespace util {
namespace legacy {

// Throws the containers' "Out of range" error located at the given function.
[[noreturn]] void throwOutOfRange(const char* function, const char* file, int line);

}  // namespace legacy
}  // namespace util

#define KESTROVA_THROW_OUT_OF_RANGE() ::util::legacy::throwOutOfRange(__PRETTY_FUNCTION__, __FILE__, __LINE__)
