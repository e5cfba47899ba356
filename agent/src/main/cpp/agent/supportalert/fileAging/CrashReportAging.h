// The aging policy of the memory-dump directory: among the subdirectories
// named "<number>_<number>", keeps the newest within a count, a byte budget
// and a minimum modification time and removes the rest; the support-alert
// history forgets a name once its directory is gone. One pass, on the
// memory-dump thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/supportalert/fileAging/FileAging.h"

namespace agent {
namespace supportalert {

class ISupportAlertManager;

namespace fileAging {

class CrashReportAging : public FileAging {
public:
    static constexpr std::uint64_t NO_BYTE_LIMIT = ~static_cast<std::uint64_t>(0);

    // Without a manager nothing is removed.
    CrashReportAging(std::uint64_t maxTotalBytes, std::uint32_t maxCount, std::int64_t minModificationTime,
                     ISupportAlertManager* supportAlertManager);

    // Two unsigned decimal numbers joined by one underscore.
    static bool isDumpDirectoryName(const std::string& name);

protected:
    bool acceptEntry(const AgingEntry& entry) override;
    // Newest first.
    bool sortsBefore(const AgingEntry& a, const AgingEntry& b) override {
        return a.modificationTime > b.modificationTime;
    }
    bool shouldRemove(const AgingEntry& entry) override;
    std::vector<AgingEntry> selectForRemoval(const std::vector<AgingEntry>& sorted) override;
    void removed(const AgingEntry& entry) override;

private:
    const std::uint64_t maxTotalBytes_;
    const std::uint32_t maxCount_;
    const std::int64_t minModificationTime_;
    ISupportAlertManager* supportAlertManager_;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
