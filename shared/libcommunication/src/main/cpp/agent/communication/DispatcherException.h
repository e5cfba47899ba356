// Root of the failures of an exchange with the server: a message text only.
#pragma once

#include <exception>
#include <string>

namespace agent {
namespace communication {

class DispatcherException : public std::exception {
public:
    explicit DispatcherException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace communication
}  // namespace agent
