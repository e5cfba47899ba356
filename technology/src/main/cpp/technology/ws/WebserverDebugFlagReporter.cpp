/*
 * Takes the debug category mask at construction, compares it with the mask in force when the
 * report is made, and logs the differences by flag name. Several changes to one bit in between
 * show only as their net effect.
 */
#include "technology/ws/WebserverDebugFlagReporter.h"

#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

// Flags above this category are never reported.
constexpr uint64_t lastReportedCategory = 34;

void reportBits(util::Log* log, const char* word, uint64_t bits, const std::vector<WebserverDebugFlag>& table) {
    for (uint64_t category = 0; category <= lastReportedCategory; ++category) {
        if (((bits >> category) & 1u) == 0) continue;
        for (const WebserverDebugFlag& row : table) {
            // A changed bit that no row names, such as 30, logs nothing.
            if (row.bit != category) continue;
            const std::string name = agent::Configuration::normalizeOptionKey(row.name);
            log->logf(util::Log::LOG_DEBUG, "%s debug flag '%s'", word, name.c_str());
            break;
        }
    }
}

}  // namespace

WebserverDebugFlagReporter::WebserverDebugFlagReporter(util::Log* log)
    : log_(log), maskBefore_(debugCategoryMask.load(std::memory_order_relaxed)) {}

void WebserverDebugFlagReporter::report() const {
    if (log_ == nullptr || !log_->isEnabled(util::Log::LOG_DEBUG)) return;
    const uint64_t now = debugCategoryMask.load(std::memory_order_relaxed);
    const std::vector<WebserverDebugFlag> table = getWebserverDebugFlagTable();
    // With 5 (bits 0 and 2) before and 6 (bits 1 and 2) now, 6 & ~5 = 2 reports category 1 as
    // enabled and 5 & ~6 = 1 reports category 0 as disabled.
    reportBits(log_, "Enabling", now & ~maskBefore_, table);
    reportBits(log_, "Disabling", maskBefore_ & ~now, table);
}

}  // namespace ws
}  // namespace technology
