/*
 * Picks the dump directories to delete in one walk over the newest-first list, testing each entry
 * against age, then count, then bytes. The base class lists, sorts and deletes around this choice,
 * and reports each entry that is gone so that its name can leave the support-alert history.
 * Measuring a tree means reading the disk, so it is put off until the cheaper tests have passed
 * and a byte limit is set.
 */
#include "agent/supportalert/fileAging/CrashReportAging.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "agent/filesystem/AprFilesystem.h"
#include "agent/supportalert/DirectoryTreeSize.h"
#include "agent/supportalert/ISupportAlertManager.h"

namespace agent {
namespace supportalert {
namespace fileAging {

namespace {

// A non-empty run of decimal digits that fits 64 bits.
bool isNumber(const std::string& text) {
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    // For an unsigned type from_chars takes neither sign nor leading blanks, and the end check
    // refuses trailing text: "12" passes, while "", "-1" and "12a" fail.
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

CrashReportAging::CrashReportAging(std::uint64_t maxTotalBytes, std::uint32_t maxCount,
                                   std::int64_t minModificationTime, ISupportAlertManager* supportAlertManager)
    : maxTotalBytes_(maxTotalBytes),
      maxCount_(maxCount),
      minModificationTime_(minModificationTime),
      supportAlertManager_(supportAlertManager) {}

bool CrashReportAging::isDumpDirectoryName(const std::string& name) {
    // Splitting at the first underscore leaves a second one in the right half, where it fails the
    // number test: "1_2" passes, "1_2_3" and "_5" do not.
    const std::size_t separator = name.find('_');
    if (separator == std::string::npos) return false;
    return isNumber(name.substr(0, separator)) && isNumber(name.substr(separator + 1));
}

bool CrashReportAging::acceptEntry(const AgingEntry& entry) {
    return entry.isDirectory && isDumpDirectoryName(entry.name);
}

std::vector<AgingEntry> CrashReportAging::selectForRemoval(const std::vector<AgingEntry>& sorted) {
    std::vector<AgingEntry> selected;
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
    std::optional<filesystem::AprFilesystem> filesystem;  // only needed once a byte limit applies
    for (const AgingEntry& entry : sorted) {
        if (entry.modificationTime < minModificationTime_) {
            selected.push_back(entry);
            continue;
        }
        // An entry dropped below for its size has still used up a place in the count.
        if (++count > maxCount_) {
            selected.push_back(entry);
            continue;
        }
        if (maxTotalBytes_ == NO_BYTE_LIMIT) continue;
        if (entry.isDirectory && !filesystem) filesystem.emplace();
        const std::uint64_t size =
            entry.isDirectory ? directoryTreeSize(filesystem::path_type(entry.path), *filesystem) : entry.size;
        // Comparing with the remainder cannot overflow, and bytes never exceeds the budget. A
        // dropped entry is not charged, so an older, smaller one may still fit: with a budget of
        // 100 and sizes 60, 50 and 30, only the 50 goes.
        if (size > maxTotalBytes_ - bytes) {
            selected.push_back(entry);
        } else {
            bytes += size;
        }
    }
    return selected;
}

bool CrashReportAging::shouldRemove(const AgingEntry&) { return supportAlertManager_ != nullptr; }

void CrashReportAging::removed(const AgingEntry& entry) {
    if (supportAlertManager_ != nullptr) supportAlertManager_->removeArtifact(entry.name);
}

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
