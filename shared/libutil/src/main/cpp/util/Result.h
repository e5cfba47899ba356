// The outcome of an OS query: success, or a failure holding one readable
// message. Queries of the OS layer return it instead of throwing. A value owned
// by one thread at a time; a success holds no heap memory.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace util {

class [[nodiscard]] Result {
public:
    Result() = default;
    Result(const std::string& text);  // NOLINT: a message converts to a result
    Result(const char* text);         // NOLINT
    Result(const Result& other);
    Result& operator=(const Result& other);
    virtual ~Result() = default;

    virtual bool isSuccess() const;
    virtual void clear();
    // "Success" when isSuccess(), else a copy of the message.
    virtual std::string getMessage() const;

protected:
    void setMessage(const std::string& text);

    std::unique_ptr<std::string> message_;
};

// Writes the result's message, so a result can stand as a format argument.
std::ostream& operator<<(std::ostream& out, const Result& result);

}  // namespace util
