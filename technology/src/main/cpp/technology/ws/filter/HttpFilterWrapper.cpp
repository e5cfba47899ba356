/*
 * Splits a raw HTTP response into head and body and lets later filters read and edit the body
 * through the wrapper itself. setFragment must load each raw piece before process hands the
 * wrapper to the next filter. Body bytes gather in bodyContent_ across pieces, and the read
 * positions, markers and edits are offsets into that one string. Every edit also corrects
 * contentLength_, when known, and bodyLength_, so the counts stay in step with the text.
 */
#include "technology/ws/filter/HttpFilterWrapper.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/UnexpectedCall.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

const char wrapperClassName[] = "HttpFilterWrapper";
const char blankLine[] = "\r\n\r\n";
constexpr DebugCategory trafficCategory = DebugCategory(2);

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7F can be.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Where the line "<name>:" begins in the head (at a line start), or npos.
size_t findHeaderLine(const std::string& head, const char* name) {
    // Lower-casing keeps the length, so an offset found in the copy is valid in head.
    const std::string lower = lowerCased(head);
    const std::string wanted = lowerCased(name) + ":";
    for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
        // Passes over matches inside a longer name: "Length:" is also found within
        // "Content-Length:", but there a '-' precedes it.
        if (at == 0 || lower[at - 1] == '\n') return at;
    }
    return std::string::npos;
}

}  // namespace

HttpFilterWrapper::HttpFilterWrapper(ConditionalLog* log) : log_(log) {}

void HttpFilterWrapper::setFragment(DataFragment* raw) {
    fragment_ = raw;
    // Taken before the new bytes are added, so it marks where this piece begins in the body. With
    // 100 bytes held and 40 arriving it is 100, and replace() then exchanges [100,140).
    absolutePosition_ = static_cast<int64_t>(bodyContent_.size());
    std::string data;
    if (raw != nullptr) {
        char block[4096];
        int64_t length = sizeof(block);
        while (raw->read(block, length)) {
            data.append(block, static_cast<size_t>(length));
            // read() takes the capacity and gives back the count, so the capacity must be restored
            // before each call.
            length = sizeof(block);
        }
    }
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper: Current fragment length: %lu B",
                      static_cast<unsigned long>(data.size()));
    if (passThrough_) return;
    if (headComplete_) {
        bodyContent_ += data;
        bodyLength_ += static_cast<int64_t>(data.size());
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "c bodyLength -> %ld, absolutePosition=%ld",
                          static_cast<long>(bodyLength_), static_cast<long>(absolutePosition_));
        return;
    }
    const size_t end = data.find(blankLine);
    if (end != std::string::npos && end > 0 && head_.empty()) {
        // Keeps the first line break of the blank line and drops the second, so the head ends in a
        // complete line and headers can be appended. For "HTTP/1.1 200 OK\r\n\r\nhi", end is 15,
        // head_ gets 17 bytes and the body starts at 19.
        head_.append(data, 0, end + 2);
        const std::string body = data.substr(end + 4);
        bodyContent_ += body;
        bodyLength_ += static_cast<int64_t>(body.size());
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper: endOfHead reached");
        processHead();
        return;
    }
    head_ += data;
    // Searches the joined text, not just the new piece, because the four bytes of the blank line
    // may be split between two pieces.
    const size_t found = head_.find(blankLine);
    if (found == std::string::npos || found == 0) {
        // A head without end must not grow without bound.
        if (head_.size() > headCap) {
            if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
                log_->logf(util::Log::LOG_WARNING,
                           "HttpFilterWrapper: no end of the response head within %lu bytes; the response passes "
                           "unchanged",
                           static_cast<unsigned long>(headCap));
            }
            passThrough_ = true;
            head_.clear();
        }
        return;
    }
    // Must come before the resize below, which cuts the body off head_.
    bodyContent_ = head_.substr(found + 4);
    bodyLength_ += static_cast<int64_t>(bodyContent_.size());
    absolutePosition_ = 0;
    head_.resize(found + 2);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper: endOfHead reached after adding current fragment");
    processHead();
}

void HttpFilterWrapper::processHead() {
    // A head can also exceed the cap while its blank line is present, for example when both arrive
    // in one large piece.
    if (head_.size() > headCap) {
        if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
            log_->logf(util::Log::LOG_WARNING,
                       "HttpFilterWrapper: response head longer than %lu bytes; the response "
                       "passes unchanged",
                       static_cast<unsigned long>(headCap));
        }
        passThrough_ = true;
        head_.clear();
        bodyContent_.clear();
        return;
    }
    // The 2 stands for the second line break of the blank line, which head_ does not hold.
    headLength_ = static_cast<int64_t>(head_.size()) + 2;
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "a bodyLength -> %ld", static_cast<long>(bodyLength_));
    KESTROVA_WS_DEBUG(log_, trafficCategory, "[debugTraffic] Finished reading head: '%s', '%s'", head_.c_str(),
                      bodyContent_.c_str());
    // Set before the header calls below, as both refuse to work while it is false.
    headComplete_ = true;
    int status = 0;
    const std::string statusLine = head_.substr(0, 50);
    // Only an HTTP/1.1 status line yields a code; for any other the status is 0.
    status_ = std::sscanf(statusLine.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
    std::string value;
    // contentLength_ is still -1 here, so the value comes from the text of the head.
    if (getResponseHeader("Content-Length", value)) {
        // A value that is no byte count (negative, too large, not a number)
        // counts as 0.
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(value.c_str(), &end, 10);
        contentLength_ = end != value.c_str() && *end == '\0' && errno == 0 && parsed >= 0 ? parsed : 0;
        // Takes the line out of head_, so the number in contentLength_ is the one that follows
        // body edits. Whoever sends getHead() on has to add the length again.
        setResponseHeader("Content-Length", std::string());
    }
}

bool HttpFilterWrapper::getResponseHeader(const char* name, std::string& value) const {
    if (!headComplete_) return false;
    // Without a Content-Length header the number stays -1, and the lookup goes on in the text.
    if (strcasecmp(name, "Content-Length") == 0 && contentLength_ >= 0) {
        value = std::to_string(contentLength_);
        return true;
    }
    const size_t at = findHeaderLine(head_, name);
    if (at == std::string::npos) return false;
    const size_t begin = at + std::strlen(name) + 1;
    const size_t end = head_.find('\r', begin);
    if (end == std::string::npos) return false;
    value = head_.substr(begin, end - begin);
    const size_t first = value.find_first_not_of(' ');
    const size_t last = value.find_last_not_of(' ');
    // Trims spaces but not tabs. A header holding nothing but spaces gives an empty value and
    // still answers true.
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    return true;
}

void HttpFilterWrapper::setResponseHeader(const char* name, const std::string& value) {
    if (!headComplete_) {
        if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
            log_->log(util::Log::LOG_WARNING,
                      "HttpFilterWrapper::setResponseHeader(): Cannot update fragment since head was already "
                      "commited.");
        }
        return;
    }
    if (value.empty()) {
        const size_t at = findHeaderLine(head_, name);
        if (at == std::string::npos) return;
        // Erases up to and including the line break, so the neighbouring lines stay whole.
        const size_t end = head_.find("\r\n", at);
        if (end == std::string::npos) return;
        head_.erase(at, end + 2 - at);
        headLength_ -= static_cast<int64_t>(end + 2 - at);
        return;
    }
    // Adds without removing an older line of that name, and getResponseHeader answers the first
    // one. To change a value, remove it first with an empty one.
    const std::string line = std::string(name) + ": " + value + "\r\n";
    head_ += line;
    headLength_ += static_cast<int64_t>(line.size());
}

int HttpFilterWrapper::process(DataFragment&) {
    if (passThrough_) return PASS_THROUGH;
    if (next_ == nullptr) return CONTINUE;
    // The parameter is ignored: the next filter gets this wrapper as its fragment, also while the
    // head is incomplete, when read() finds no body.
    return next_->process(*this);
}

void HttpFilterWrapper::injectFragment(int64_t pos, const std::string& text) {
    // pos counts from the start of the block read last. If that block was [4096,8192), position 10
    // inserts at 4106.
    injectRelativeFragment(prevPosInFragment_ + pos, text);
}

void HttpFilterWrapper::injectRelativeFragment(int64_t pos, const std::string& text) {
    // The end itself is allowed and appends.
    if (pos < 0 || pos > static_cast<int64_t>(bodyContent_.size())) {
        throw std::out_of_range("HttpFilterWrapper: position beyond the body");
    }
    bodyContent_.insert(static_cast<size_t>(pos), text);
    const int64_t size = static_cast<int64_t>(text.size());
    if (contentLength_ >= 0) contentLength_ += size;
    bodyLength_ += size;
    // Text inserted before the last block shifts the block's start; text inserted exactly at the
    // start becomes part of it.
    if (pos < prevPosInFragment_) prevPosInFragment_ += size;
    // Keeps the next read at the same byte. With 100 bytes read, inserting 20 at position 30 moves
    // the read position to 120, so nothing is read twice.
    posInFragment_ += size;
}

void HttpFilterWrapper::setMarker(int64_t pos, const std::string& text) {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper::setMarker: pos = %ld, text=%s",
                      static_cast<long>(pos), text.c_str());
    // Stored as a body position, because the next read moves prevPosInFragment_.
    markers_.push_back(Marker{prevPosInFragment_ + pos, text});
}

void HttpFilterWrapper::discardAllMarkers() {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper::discardAllMarkers");
    markers_.clear();
}

void HttpFilterWrapper::injectAtAllMarkers() {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "HttpFilterWrapper::injectAtAllMarkers");
    const std::vector<Marker> markers = markers_;
    // Inserts in the order the markers were set. If a position lies beyond the body the exception
    // leaves the list in place; otherwise it is emptied, and a second call inserts nothing.
    for (const Marker& marker : markers) injectRelativeFragment(marker.position, marker.text);
    discardAllMarkers();
}

void HttpFilterWrapper::truncate(int64_t) { logUnexpectedCall(log_, wrapperClassName, "truncate"); }

bool HttpFilterWrapper::read(char* buffer, int64_t& length) {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                      "HttpFilterWrapper::read(). length=%ld, bodyContent.length()=%ld, posInFragment=%ld, "
                      "prevPosInFragment=%ld",
                      static_cast<long>(length), static_cast<long>(bodyContent_.size()),
                      static_cast<long>(posInFragment_), static_cast<long>(prevPosInFragment_));
    // Moved even when nothing is left to read, so that injectFragment(0, ...) then appends at the
    // end of the body.
    prevPosInFragment_ = posInFragment_;
    const int64_t available = std::min<int64_t>(length, static_cast<int64_t>(bodyContent_.size()) - posInFragment_);
    // False means that no bytes are available now; a later setFragment can add more, and reading
    // goes on from the same position.
    if (available <= 0) {
        length = 0;
        return false;
    }
    std::memcpy(buffer, bodyContent_.data() + posInFragment_, static_cast<size_t>(available));
    posInFragment_ += available;
    bytesRead_ += available;
    length = available;
    return true;
}

void HttpFilterWrapper::replace(const std::string& text) {
    const int64_t oldLength = static_cast<int64_t>(bodyContent_.size());
    KESTROVA_WS_DEBUG(
        log_, DebugCategory::RUM, "HttpFilterWrapper::replace(): Replacing range [%ld,%ld) with %ld bytes",
        static_cast<long>(absolutePosition_), static_cast<long>(oldLength), static_cast<long>(text.size()));
    // The limit keeps std::string::replace from throwing when the piece begins beyond the present
    // end.
    const int64_t start = std::min(absolutePosition_, oldLength);
    bodyContent_.replace(static_cast<size_t>(start), std::string::npos, text);
    // May be negative: replacing [100,140) with 25 bytes gives -15, and a content length of 500
    // becomes 485.
    const int64_t difference = static_cast<int64_t>(bodyContent_.size()) - oldLength;
    if (contentLength_ >= 0) contentLength_ += difference;
    bodyLength_ += difference;
    // Puts the read position at the end, so the replacement is not read again as new input.
    posInFragment_ = static_cast<int64_t>(bodyContent_.size());
    prevPosInFragment_ = posInFragment_;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
