// The result of a failed system call: captures the calling thread's errno and
// the failing function's name into the message. Build it right after the call,
// before anything can overwrite errno. Owned by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "util/Result.h"

namespace util {

class [[nodiscard]] LastErrorResult : public Result {
public:
    LastErrorResult();
    explicit LastErrorResult(const char* function);
    explicit LastErrorResult(const std::string& function);
    LastErrorResult(const LastErrorResult& other);
    // Only the text travels: the target's clear() drops its error and name.
    LastErrorResult& operator=(const Result& other) {
        Result::operator=(other);
        return *this;
    }
    LastErrorResult& operator=(const LastErrorResult& other) {
        Result::operator=(other);
        return *this;
    }
    ~LastErrorResult() override = default;

    void clear() override;
    // Replaces the function name, then captures errno again.
    virtual void setFunction(const std::string& name);
    // Reads errno: 0 makes a success, else "<function>: <error text>".
    virtual void capture();

    int getError() const { return error_; }
    // Null after clear().
    const std::string* getFunction() const { return function_.get(); }

private:
    int error_ = 0;
    std::unique_ptr<std::string> function_;
};

}  // namespace util
