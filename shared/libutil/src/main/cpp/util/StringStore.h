// Interns texts under 16-bit ids (0, 1, 2, ... in order of first insertion),
// so that a large collection repeating the same texts keeps two bytes per
// text; the deployed-sensor registry owns one. No lock inside: the owner
// serialises every call.
#pragma once

#include <apr.h>

#include <memory>
#include <string>

namespace util {

class StringStore16 {
public:
    StringStore16();
    virtual ~StringStore16();
    StringStore16(const StringStore16&) = delete;
    StringStore16& operator=(const StringStore16&) = delete;

    // The text's id, a new one for a new text. Throws
    // util::AssertionErrorException once 65,535 texts are held.
    apr_uint16_t put(const std::string& text);
    // The text of an id; the reference lives as long as the store.
    // Requires: id below the number of stored texts.
    const std::string& get(apr_uint16_t id) const;

private:
    struct StringStore16Impl;
    std::unique_ptr<StringStore16Impl> impl_;
};

}  // namespace util
