// A text with its coded character set and hash, as the string caches, the
// trace attachments and the encoders keep it. A plain value: any thread may
// read a value nobody changes; its owner serialises assignments.
#pragma once

#include <cstdint>
#include <string>

namespace util {

class HashableString {
public:
    // 64-bit key of a string, computed by the caller from the text; 0 means no key.
    typedef uint64_t Key;

    // The empty value: no text, CCSID 0, no hash, neither flag.
    HashableString() : ccsid_(0), hash_(0), truncated_(false), unavailable_(false) {}
    HashableString(std::string text, uint16_t ccsid, Key hash = 0, bool truncated = false, bool unavailable = false)
        : text_(std::move(text)), ccsid_(ccsid), hash_(hash), truncated_(truncated), unavailable_(unavailable) {}

    const char* data() const { return text_.data(); }
    size_t length() const { return text_.size(); }
    const std::string& text() const { return text_; }
    uint16_t getCcsid() const { return ccsid_; }
    Key getHash() const { return hash_; }
    bool isTruncated() const { return truncated_; }
    bool isUnavailable() const { return unavailable_; }
    // No text, CCSID 0, no hash and neither flag: nothing to send.
    bool isEmpty() const { return text_.empty() && ccsid_ == 0 && hash_ == 0 && !truncated_ && !unavailable_; }
    // A text or a hash to refer to it.
    bool hasContent() const { return hash_ != 0 || !text_.empty(); }

private:
    std::string text_;
    uint16_t ccsid_;
    Key hash_;
    bool truncated_;
    bool unavailable_;
};

}  // namespace util
