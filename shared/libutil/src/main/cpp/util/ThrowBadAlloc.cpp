/*
 * Throws std::bad_alloc from a single out-of-line function that never returns.
 */
#include "util/ThrowBadAlloc.h"

#include <new>

namespace util {

void throwBadAlloc() { throw std::bad_alloc(); }

}  // namespace util
