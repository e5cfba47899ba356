// The process-wide log hook for protobuf-c's own failures. protobuf-c 1.4.1
// has no logger, so the message layer reports for it: allocation refusals from
// the allocator callback and parse failures from unpackMessage, with the
// library's codes and texts. The hook is set only while no protobuf work runs
// (construction and destruction of its installer); reading it is lock-free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <protobuf-c/protobuf-c.h>

namespace util {
class Log;

namespace protobuf {

constexpr int ERROR_CODE_PARSE = 1;
constexpr int ERROR_CODE_ALLOCATION = 2;

typedef void (*LogFunction)(void* userData, int code, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// The initial logger: does nothing.
void nullLogger(void* userData, int code, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));

// Installs a logger and its user data together, without a check.
void setLogger(LogFunction logger, void* userData);
// The current logger and user data; either output may be null and is skipped.
void getLogger(LogFunction* logger, void** userData);

// Hands one failure to the current logger.
void reportError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// protobuf_c_message_unpack that reports why it failed: every missing required
// field ("message '%s': missing required field '%s'"), malformed wire data and
// members that failed to parse, innermost first. Null on failure.
ProtobufCMessage* unpackMessage(const ProtobufCMessageDescriptor* descriptor, ProtobufCAllocator* allocator,
                                std::size_t length, const std::uint8_t* data);

// Routes protobuf failures to a log at warning level and to the calling
// thread's error slot for as long as it lives; saves and restores the
// previous logger. Requires: no protobuf work runs while it is created or
// destroyed; the log outlives it.
class LogHookToLog {
public:
    explicit LogHookToLog(util::Log* log);
    ~LogHookToLog();
    LogHookToLog(const LogHookToLog&) = delete;
    LogHookToLog& operator=(const LogHookToLog&) = delete;

private:
    static void logToLog(void* userData, int code, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0)));

    util::Log* log_;
    LogFunction previousLogger_;
    void* previousUserData_;
};

}  // namespace protobuf
}  // namespace util
