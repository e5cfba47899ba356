// The parser of the directive file "standalone.conf" and the tree it fills:
// one directive per line ("key=value" or "key value", '#' comments), every
// directive a child of the root. Owned by whoever reads the file; one thread.
#pragma once

#include <apr_hash.h>

#include <cstddef>
#include <string>
#include <unordered_set>

#include "agent/config/Directive.h"
#include "agent/config/KnownDirective.h"
#include "util/HashMap.h"

namespace util {
class Log;
}

namespace agent {
namespace config {

class DirectiveFile {
public:
    // The most of a file that is read; a directive file is a few lines.
    static const size_t MAXIMUM_FILE_SIZE = 1024 * 1024;

    DirectiveFile();
    DirectiveFile(const DirectiveFile&) = delete;
    DirectiveFile& operator=(const DirectiveFile&) = delete;

    // Reads the file (its first MAXIMUM_FILE_SIZE bytes) and parses it into
    // the root. Throws the std::exception of util::File::load when it cannot
    // be read. log may be null.
    void parse(const std::string& path, util::Log* log);
    // Parses text as the content of the file at path (named in the log lines).
    void parseText(const std::string& text, const std::string& path, util::Log* log);

    const Directive* getRoot() const { return &root_; }
    // Writes every directive read so far, one "key=value" line each (a section's
    // directives indented below it), secrets masked. log may be null.
    void dump(util::Log* log, int level) const;
    void setLogUnknown(bool logUnknown) { logUnknown_ = logUnknown; }

private:
    void parseLine(const std::string& line, int lineNumber, const std::string& path, util::Log* log);

    Directive root_;
    util::HashMap<util::String, KnownDirective, &apr_hashfunc_default> known_;
    bool logUnknown_ = true;
    Directive* currentSection_;
    // The lower-case copies of unknown directives: not shown by dump.
    std::unordered_set<const Directive*> copies_;
};

}  // namespace config
}  // namespace agent
