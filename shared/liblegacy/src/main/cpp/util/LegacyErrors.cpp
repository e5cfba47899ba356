#include "util/LegacyErrors.h"

#include "util/IllegalArgumentException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace legacy {

void throwOutOfRange(const char* function, const char* file, int line) {
    // Stand-in until util::OutOfRangeException is available: same message.
    IllegalArgumentException exception("Out of range");
    throwWithLocation(exception, function, file, line, 1);
}

}  // namespace legacy
}  // namespace util
