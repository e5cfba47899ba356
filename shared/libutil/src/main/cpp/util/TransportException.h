// Root of the server communication's transport errors: one message, no
// location or trace (a family apart from util::BaseException).
#pragma once

#include <exception>
#include <string>

namespace util {

class TransportException : public std::exception {
public:
    explicit TransportException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace util
