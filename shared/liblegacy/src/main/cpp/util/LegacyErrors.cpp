/*
 * Raises a default-built OutOfRangeException through throwWithLocation, passing on the function,
 * file and line the macro captured.
 */
#include "util/LegacyErrors.h"

#include "util/OutOfRangeException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace legacy {

void throwOutOfRange(const char* function, const char* file, int line) {
    OutOfRangeException exception;
    throwWithLocation(exception, function, file, line, 1);
}

}  // namespace legacy
}  // namespace util
