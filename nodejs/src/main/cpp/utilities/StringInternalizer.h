// Gives every distinct zero-terminated text one stable address, so that
// containers can key by address and compare names with one comparison. Owned
// by the garbage-collection monitor for the process's life; no lock: one
// thread at a time (the JavaScript thread).
#pragma once

#include <cstring>
#include <set>

namespace Node {

class StringInternalizer {
public:
    StringInternalizer() = default;
    // Frees every copy: addresses handed out before become invalid.
    virtual ~StringInternalizer();
    StringInternalizer(const StringInternalizer&) = delete;
    StringInternalizer& operator=(const StringInternalizer&) = delete;

    // The owned copy with text's contents; equal contents give one address.
    // Requires: text is not null.
    const char* operator()(const char* text);

private:
    struct ByContents {
        bool operator()(const char* left, const char* right) const { return std::strcmp(left, right) < 0; }
    };
    std::set<const char*, ByContents> copies_;
};

}  // namespace Node
