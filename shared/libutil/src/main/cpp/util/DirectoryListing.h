// Reads one open directory entry by entry as util::DirectoryEntry values
// ('.' and '..' included; links are not followed). Copies share the directory
// stream, which closes when the last copy goes; a listing and its copies stay
// on one thread.
#pragma once

#include <apr_file_info.h>

#include <functional>
#include <memory>
#include <string>

#include "util/DirectoryEntry.h"

namespace util {

class DirectoryListing {
public:
    // Positioned on the first entry. Takes over the handle. Read errors throw
    // util::AprException.
    DirectoryListing(apr_dir_t* directory, const std::string& path);
    // The end sentinel, past the last entry: equal to any listing at its end.
    DirectoryListing();

    // Moves to the next entry. Throws std::out_of_range "out of range" at the
    // end, std::logic_error "iterator invalid" on the sentinel.
    DirectoryListing& operator++();
    const DirectoryEntry& operator*() const { return current_; }
    const DirectoryEntry* operator->() const { return &current_; }
    bool atEnd() const { return atEnd_; }

    bool operator==(const DirectoryListing& other) const;
    bool operator!=(const DirectoryListing& other) const { return !(*this == other); }

private:
    void read();

    std::shared_ptr<apr_dir_t> handle_;
    bool atEnd_;
    bool sentinel_;
    DirectoryEntry current_;
};

// Walks a directory tree depth first, calling callback(depth, entry) for every
// entry but '.' and '..' (depth 0 in the starting directory); a directory is
// entered when the callback returns true (links never are). A missing or
// unreadable directory is skipped silently; read errors and the callback's
// exceptions pass to the caller.
void listDirectory(const std::string& path, const std::function<bool(int, DirectoryEntry&)>& callback);

}  // namespace util
