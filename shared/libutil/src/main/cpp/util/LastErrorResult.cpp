/*
 * Turns the calling thread's errno into a message. The name is stored first, then capture() reads
 * errno and joins name and error text. Storing the name allocates memory, which may change errno,
 * so the value is saved before and put back after.
 */
#include "util/LastErrorResult.h"

#include <cerrno>

#include "util/osapi/ErrorText.h"

namespace util {

// Every constructor keeps errno intact until capture() has read it.
LastErrorResult::LastErrorResult() {
    const int saved = errno;
    function_.reset(new std::string());
    errno = saved;
    capture();
}

LastErrorResult::LastErrorResult(const char* name) {
    const int saved = errno;
    function_.reset(new std::string(name != nullptr ? name : ""));
    errno = saved;
    capture();
}

LastErrorResult::LastErrorResult(const std::string& name) {
    const int saved = errno;
    function_.reset(new std::string(name));
    errno = saved;
    capture();
}

// Does not call capture(): the copy keeps the error of the original, whatever errno holds now, and
// gets its own name string.
LastErrorResult::LastErrorResult(const LastErrorResult& other)
    : Result(other), error_(other.error_), function_(other.function_ ? new std::string(*other.function_) : nullptr) {}

void LastErrorResult::clear() {
    error_ = 0;
    function_.reset();
    Result::clear();
}

void LastErrorResult::setFunction(const std::string& name) {
    const int saved = errno;
    function_.reset(new std::string(name));
    errno = saved;
    capture();
}

void LastErrorResult::capture() {
    error_ = errno;
    if (error_ == 0) {
        // The qualified call keeps function_, which this class's own clear() would drop.
        Result::clear();
        return;
    }
    const std::string text = osapi::errorText(error_);
    if (function_ == nullptr || function_->empty()) {
        setMessage(text);
    } else {
        setMessage(*function_ + ": " + text);
    }
}

}  // namespace util
