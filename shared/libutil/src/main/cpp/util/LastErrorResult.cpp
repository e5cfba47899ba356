#include "util/LastErrorResult.h"

#include <cerrno>

#include "util/osapi/ErrorText.h"

namespace util {

// Every constructor keeps errno intact until capture() has read it.
LastErrorResult::LastErrorResult() {
    const int saved = errno;
    function.reset(new std::string());
    errno = saved;
    capture();
}

LastErrorResult::LastErrorResult(const char* name) {
    const int saved = errno;
    function.reset(new std::string(name != nullptr ? name : ""));
    errno = saved;
    capture();
}

LastErrorResult::LastErrorResult(const std::string& name) {
    const int saved = errno;
    function.reset(new std::string(name));
    errno = saved;
    capture();
}

LastErrorResult::LastErrorResult(const LastErrorResult& other)
    : Result(other),
      error(other.error),
      function(other.function ? new std::string(*other.function) : nullptr) {}

void LastErrorResult::clear() {
    error = 0;
    function.reset();
    Result::clear();
}

void LastErrorResult::setFunction(const std::string& name) {
    const int saved = errno;
    function.reset(new std::string(name));
    errno = saved;
    capture();
}

void LastErrorResult::capture() {
    error = errno;
    if (error == 0) {
        Result::clear();
        return;
    }
    const std::string text = osapi::errorText(error);
    if (function == nullptr || function->empty()) {
        setMessage(text);
    } else {
        setMessage(*function + ": " + text);
    }
}

}  // namespace util
