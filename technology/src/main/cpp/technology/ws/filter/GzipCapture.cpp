/*
 * Hands body bytes through to the reader and, where the troubleshooter asks for it, writes each
 * read as hex into a text log. When decoding fails, error() warns, records the problem and files
 * the log as an alert. The log is made in the constructor or not at all, and the first error gives
 * it up, so a response files at most one alert.
 */
#include "technology/ws/filter/GzipCapture.h"

#include <zlib.h>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/GzipTroubleshooter.h"
#include "util/FormatString.h"
#include "util/HexDigit.h"

namespace technology {
namespace ws {
namespace filter {

std::string GzipCapture::InflateErrorMessage::toString() const {
    return "inflate returns error: error code: " + std::to_string(code_) +
           ", message: " + (text_ != nullptr ? text_ : zError(code_));
}

std::string GzipCapture::SimpleMessage::toString() const {
    return util::formatString("%s: %d", text_ != nullptr ? text_ : "", code_);
}

GzipCapture::GzipCapture(const util::Url& url, GzipTroubleshooter* troubleshooter, bool useGzip, bool compressedInput,
                         bool compressedOutput)
    : url_(url), troubleshooter_(troubleshooter) {
    // Asked once per response: without a log from here on, refill() and read() record nothing, and
    // error() can only warn and record the problem.
    if (troubleshooter_ == nullptr || !troubleshooter_->shouldTroubleshoot(url_)) return;
    gzipLog_ = std::make_unique<std::ostringstream>();
    writeLine(util::formatString("setSettings(useGzip:%d, compressedInput: %d, compressedOutput:%d)", useGzip ? 1 : 0,
                                 compressedInput ? 1 : 0, compressedOutput ? 1 : 0));
}

void GzipCapture::writeLine(const std::string& line) {
    if (gzipLog_ == nullptr || gzipLogFull_) return;
    // The 1 stands for the newline. A line that does not fit is dropped whole, and the note
    // written instead may itself go past the cap.
    if (static_cast<size_t>(gzipLog_->tellp()) + line.size() + 1 > gzipLogCap) {
        *gzipLog_ << "gzip log truncated at " << gzipLogCap << " bytes\n";
        gzipLogFull_ = true;
        return;
    }
    *gzipLog_ << line << '\n';
}

void GzipCapture::refill(bool endOfStream) {
    if (gzipLog_ != nullptr) writeLine(std::string("refill(endOfStream:") + (endOfStream ? "1" : "0") + ")");
}

bool GzipCapture::read(DataFragment& inner, char* buffer, int64_t& length) {
    const int64_t requested = length;
    const bool answer = inner.read(buffer, length);
    // A byte takes two hex digits, so the cap of 1048576 characters is reached before 524288
    // logged input bytes; from then on the line is not even built.
    if (gzipLog_ == nullptr || gzipLogFull_) return answer;
    std::string line = "read(" + std::to_string(requested) + ")==";
    if (answer) {
        // Two bytes 1f and 8b read on a request for 16 give "read(16)==2 1f8b".
        line += std::to_string(length) + " ";
        util::appendLowerHex(line, buffer, static_cast<size_t>(length));
    } else {
        line += "false";
    }
    writeLine(line);
    return answer;
}

void GzipCapture::error(ConditionalLog* log, const Message& message) {
    const std::string text = message.toString();
    const std::string url = maskedUrl(url_);
    const bool warn = log != nullptr && log->isEnabled(util::Log::LOG_WARNING);
    if (troubleshooter_ == nullptr) {
        if (warn) log->logf(util::Log::LOG_WARNING, "[%s] %s", url.c_str(), text.c_str());
        return;
    }
    std::string note;
    // The troubleshooter is asked first, so the call happens even when warnings are switched off.
    if (troubleshooter_->tryAcquireWarning(note) && warn) {
        log->logf(util::Log::LOG_WARNING, "[%s] %s %s", url.c_str(), text.c_str(), note.c_str());
    }
    if (log != nullptr && log->isEnabled(DebugCategory::RUM)) {
        log->logf(DebugCategory::RUM, "%s", troubleshooter_->toString().c_str());
    }
    if (gzipLog_ == nullptr) {
        KESTROVA_WS_DEBUG(log, DebugCategory::RUM,
                          "GzipCapture: %s: missed an opportunity to capture gzip data, perhaps next time",
                          url.c_str());
        troubleshooter_->recordProblem(url_, false);
        return;
    }
    KESTROVA_WS_DEBUG(log, DebugCategory::RUM, "GzipCapture: %s: creating a support alert out of captured data",
                      url.c_str());
    troubleshooter_->recordProblem(url_, true);
    gzipLogFull_ = false;
    *gzipLog_ << "error(" << text << ")\n";
    const std::string captured = gzipLog_->str();
    // Released before the alert is filed: whatever happens there, later reads log nothing and a
    // second error files no further alert.
    gzipLog_.reset();
    try {
        troubleshooter_->fileAlert("error: " + text + "\nurl: " + url + "\n", captured);
    } catch (const std::exception& e) {
        if (warn) log->logf(util::Log::LOG_WARNING, "[%s] support alert not written: %s", url.c_str(), e.what());
    }
}

std::string GzipCapture::maskedUrl(const util::Url& url) {
    util::Url copy(url);
    std::string text = copy.toString();
    const size_t scheme = text.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = text.find_first_of("/?#", authority);
    // Searching back from the end of the authority ignores an @ in the path or query, and taking
    // the last one also masks user info that itself contains an @. For "u:p@h/x", authority is 0,
    // end is 5 and at is 3, which gives "***@h/x".
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
        text.replace(authority, at - authority, "***");
    }
    return text;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
