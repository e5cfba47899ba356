// Builds one debug line of a category with stream output and writes it
// through the conditional log when destroyed. Create it only after the log's
// isEnabled answered true for the category; lives on the caller's stack.
#pragma once

#include <sstream>

#include "technology/ws/ConditionalLog.h"

namespace technology {
namespace ws {

class ConditionalLogStream {
public:
    ConditionalLogStream(ConditionalLog* log, DebugCategory category) : log_(log), category_(category) {}
    ~ConditionalLogStream();
    ConditionalLogStream(const ConditionalLogStream&) = delete;
    ConditionalLogStream& operator=(const ConditionalLogStream&) = delete;

    std::ostringstream& stream() { return text_; }

    template <class T>
    ConditionalLogStream& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    ConditionalLog* log_;
    DebugCategory category_;
    std::ostringstream text_;
};

}  // namespace ws
}  // namespace technology
