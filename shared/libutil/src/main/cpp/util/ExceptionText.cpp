/*
 * Picks the text by the exception's dynamic type; the pointer cast yields null, not bad_cast, for
 * foreign ones.
 */
#include "util/ExceptionText.h"

#include "util/BaseException.h"

namespace util {

std::string getExceptionText(const std::exception& error) {
    if (const BaseException* base = dynamic_cast<const BaseException*>(&error)) return base->getMessage();
    return error.what();
}

}  // namespace util
