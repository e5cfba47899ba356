/*
 * Stores a failure as a heap-allocated message and a success as a null pointer, so the pointer
 * alone carries the outcome. Construction and assignment go through setMessage, which gives each
 * object its own copy.
 */
#include "util/Result.h"

#include <ostream>

namespace util {

Result::Result(const std::string& text) { setMessage(text); }

Result::Result(const char* text) {
    if (text != nullptr) setMessage(text);
}

Result::Result(const Result& other) {
    // getMessage returns "Success" for a success; copying that text unchecked would create a
    // failure.
    if (!other.isSuccess()) setMessage(other.getMessage());
}

Result& Result::operator=(const Result& other) {
    if (this == &other) return *this;
    // Take the text first: other may be a part of this object's owner.
    const bool success = other.isSuccess();
    std::string text = success ? std::string() : other.getMessage();
    clear();
    if (!success) setMessage(text);
    return *this;
}

bool Result::isSuccess() const { return message_ == nullptr; }

void Result::clear() { message_.reset(); }

std::string Result::getMessage() const {
    if (isSuccess()) return "Success";
    return *message_;
}

void Result::setMessage(const std::string& text) {
    // Empty text counts as success, so a failure's message is never empty.
    if (text.empty()) {
        message_.reset();
    } else {
        message_.reset(new std::string(text));
    }
}

std::ostream& operator<<(std::ostream& out, const Result& result) { return out << result.getMessage(); }

}  // namespace util
