// Root of the agent's exceptions: a message, the throw location (added by
// throwWithLocation through boost's exception wrapper) and a stack trace
// captured at the throw and turned into text only when what() is asked for.
// An exception object belongs to the thread handling it; copies share the trace.
#pragma once

#include <exception>
#include <string>

#include <boost/shared_ptr.hpp>

namespace util {

namespace stacktrace {
class StackTrace;
}

class BaseException : public std::exception {
public:
    explicit BaseException(const char* message);
    explicit BaseException(const std::string& message);
    BaseException(const BaseException& other);
    BaseException& operator=(const BaseException& other);
    ~BaseException() noexcept override;

    const char* what() const noexcept override;
    virtual const char* getName() const;

    const std::string& getMessage() const { return message_; }
    void setNoStackTrace(bool value) { noStackTrace_ = value; }
    bool hasStackTrace() const { return static_cast<bool>(stackTrace_); }
    void setStackTrace(const boost::shared_ptr<stacktrace::StackTrace>& trace) { stackTrace_ = trace; }

private:
    std::string message_;
    mutable std::string whatBuffer_;
    bool noStackTrace_;
    boost::shared_ptr<stacktrace::StackTrace> stackTrace_;
};

namespace detail {
// Captures the calling thread's stack (at most 256 raw addresses, no symbol
// lookup) for an exception being thrown; skipFrames 1 starts the trace at the
// caller of this function's caller.
boost::shared_ptr<stacktrace::StackTrace> captureForException(int skipFrames);
}  // namespace detail

}  // namespace util
