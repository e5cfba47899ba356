// What one response's gzip input stream reports about undecodable bytes: a
// warning naming the request URL (user info masked, one per hour with a
// troubleshooter), and, for paths with known problems, a gzip log of what was
// read that a recurring problem files as a support alert. A member of the
// stream; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "util/Url.h"

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class DataFragment;
class GzipTroubleshooter;

class GzipCapture {
public:
    // A report on undecodable input, built for one report and not kept.
    class Message {
    public:
        Message() = default;
        virtual ~Message() = default;
        Message(const Message&) = delete;
        Message& operator=(const Message&) = delete;
        virtual std::string toString() const = 0;
    };

    // "inflate returns error: error code: <code>, message: <text>"; a null
    // text stands for zlib's own text of the code.
    class InflateErrorMessage : public Message {
    public:
        InflateErrorMessage(const char* text, int code) : text_(text), code_(code) {}
        std::string toString() const override;

    private:
        const char* text_;
        int code_;
    };

    // "<text>: <code>".
    class SimpleMessage : public Message {
    public:
        SimpleMessage(const char* text, int code) : text_(text), code_(code) {}
        std::string toString() const override;

    private:
        const char* text_;
        int code_;
    };

    // The troubleshooter is not owned and may be null.
    GzipCapture(const util::Url& url, GzipTroubleshooter* troubleshooter, bool useGzip, bool compressedInput,
                bool compressedOutput);

    // Text of the gzip log beyond which no more lines are kept.
    static constexpr size_t gzipLogCap = 1024 * 1024;

    // A new body piece begins.
    void refill(bool endOfStream);
    // Reads from the piece as DataFragment::read does.
    [[nodiscard]] bool read(DataFragment& inner, char* buffer, int64_t& length);
    // Reports undecodable input: a warning (level 5) with the URL; with a
    // troubleshooter, the problem is recorded, and with a gzip log a support
    // alert is filed (errors of the alert are logged, never thrown).
    void error(ConditionalLog* log, const Message& message);

    bool hasGzipLog() const { return gzipLog_ != nullptr; }

    // The URL's text form with any user info replaced by "***".
    static std::string maskedUrl(const util::Url& url);

private:
    void writeLine(const std::string& line);

    util::Url url_;
    GzipTroubleshooter* troubleshooter_;
    std::unique_ptr<std::ostringstream> gzipLog_;
    bool gzipLogFull_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
