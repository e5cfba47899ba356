/*
 * Ages directories by name prefix and modification time, with debug lines around the pass and for
 * each decision. Selection stays with the base class, which passes everything on, so each
 * directory with the prefix reaches the age test. All are judged against one instant fixed at
 * construction, so a slow pass does not move the limit midway.
 */
#include "agent/supportalert/fileAging/OldDirectories.h"

#include <utility>

#include "util/FormatDuration.h"
#include "util/Log.h"

namespace agent {
namespace supportalert {
namespace fileAging {

OldDirectories::OldDirectories(util::Log* log, std::int64_t maxAgeMicros, std::string dirPrefix, std::int64_t now)
    : log_(log), maxAgeMicros_(maxAgeMicros), dirPrefix_(std::move(dirPrefix)), now_(now) {}

void OldDirectories::checkDir(const std::string& directory, RemoveInterface& remover) {
    if (log_ != nullptr && log_->isEnabled(util::Log::LOG_DEBUG)) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "fileaging::oldDirectories: checkDir of '" << directory << "' begin. dirPrefix=" << dirPrefix_
            << ", maxAgeMicros=" << maxAgeMicros_ << " (" << util::formatDuration(maxAgeMicros_ / 1000) << ")";
    }
    FileAging::checkDir(directory, remover);
    if (log_ != nullptr && log_->isEnabled(util::Log::LOG_DEBUG)) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "fileaging::oldDirectories: checkDir of '" << directory << "' finished";
    }
}

bool OldDirectories::matchesPrefix(const std::string& name, bool isDirectory, const std::string& prefix) {
    // compare() cuts the range at the end of the name, so a name shorter than the prefix is simply
    // unequal. An empty prefix matches every directory.
    return isDirectory && name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size();
}

bool OldDirectories::acceptName(const std::string& name, bool isDirectory) {
    return matchesPrefix(name, isDirectory, dirPrefix_);
}

bool OldDirectories::shouldRemove(const AgingEntry& entry) {
    // Reaching the maximum age exactly is enough: with a maximum of 100 and now at 1000, a time of
    // 900 goes and 901 stays.
    const bool remove = maxAgeMicros_ + entry.modificationTime <= now_;
    if (log_ != nullptr && log_->isEnabled(util::Log::LOG_DEBUG)) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "fileaging::oldDirectories: '" << entry.path << " age "
            << util::formatDuration((now_ - entry.modificationTime) / 1000) << " aging? " << (remove ? 1 : 0);
    }
    return remove;
}

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
