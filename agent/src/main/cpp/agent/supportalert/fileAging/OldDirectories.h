// The aging policy that removes every subdirectory whose name begins with a
// prefix and that is at least a maximum age old (files are never
// candidates); used hourly on the temporary directory for
// "full_memory_dump_" directories. One pass, one thread.
#pragma once

#include <cstdint>
#include <string>

#include "agent/supportalert/fileAging/FileAging.h"

namespace util {
class Log;
}

namespace agent {
namespace supportalert {
namespace fileAging {

class OldDirectories : public FileAging {
public:
    // now: microseconds since the epoch, the instant every entry is judged
    // against. log: none writes no line.
    OldDirectories(util::Log* log, std::int64_t maxAgeMicros, std::string dirPrefix, std::int64_t now);

    void checkDir(const std::string& directory, RemoveInterface& remover) override;

    // Whether a name may be aged: a directory beginning with the prefix.
    static bool matchesPrefix(const std::string& name, bool isDirectory, const std::string& prefix);

protected:
    bool sortsBefore(const AgingEntry& a, const AgingEntry& b) override { return a.name < b.name; }
    bool acceptName(const std::string& name, bool isDirectory) override;
    bool shouldRemove(const AgingEntry& entry) override;

private:
    util::Log* log_;
    const std::int64_t maxAgeMicros_;
    const std::string dirPrefix_;
    const std::int64_t now_;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
