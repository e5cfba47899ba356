// Raised by operations a class does not support; one message, no location or trace.
#pragma once

#include <exception>
#include <string>

namespace util {

class UnsupportedOperationException : public std::exception {
public:
    explicit UnsupportedOperationException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace util
