#include "dumpproc/base/RunBudget.h"

#include <map>
#include <utility>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"

namespace dumpproc {

namespace {

struct Budget {
    bool set = false;
    uint64_t total = 0;
    uint64_t taken = 0;
    // The most taken at any moment: what the run had on disk at its fullest.
    uint64_t peak = 0;
    bool ended = false;
    // While the line that ends the dump is written.
    bool endLine = false;
};

// (device, inode) -> the bytes that file took.
using FileBytes = std::map<std::pair<uint64_t, uint64_t>, uint64_t>;

FileBytes& fileBytes() {
    static FileBytes files;
    return files;
}

Budget& budget() {
    static Budget state;
    return state;
}

}  // namespace

void dumpproc_setRunBudget(uint64_t bytes) {
    Budget& state = budget();
    state.set = true;
    state.total = bytes > BUDGET_END_LINE_ROOM ? bytes : BUDGET_END_LINE_ROOM;
    state.taken = 0;
    state.peak = 0;
    state.ended = false;
}

void dumpproc_clearRunBudget() {
    budget() = Budget();
    fileBytes().clear();
}

uint64_t dumpproc_budgetLeft() {
    const Budget& state = budget();
    if (!state.set) return UINT64_MAX;
    const uint64_t usable = state.total - BUDGET_END_LINE_ROOM;
    return state.ended || state.taken >= usable ? 0 : usable - state.taken;
}

bool dumpproc_takeBudget(uint64_t bytes) {
    Budget& state = budget();
    if (!state.set) return true;
    if (!state.ended && bytes <= dumpproc_budgetLeft()) {
        state.taken += bytes;
        if (state.taken > state.peak) state.peak = state.taken;
        return true;
    }
    if (state.ended) return false;
    // The dump log's own lines take from the budget: the end is said once,
    // from the room kept for it.
    state.ended = true;
    const std::string total = dumpproc_formatSize(static_cast<int64_t>(state.total));
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The dump reached its budget of %s, it ends here", total.c_str());
    state.endLine = true;
    dumpproc_dumpLogLine("The dump reached its budget of %s, it ends here", total.c_str());
    state.endLine = false;
    return false;
}

bool dumpproc_takeBudgetForLine(uint64_t bytes) { return budget().endLine || dumpproc_takeBudget(bytes); }

void dumpproc_returnBudget(uint64_t bytes) {
    Budget& state = budget();
    state.taken = bytes < state.taken ? state.taken - bytes : 0;
}

bool dumpproc_budgetEnded() { return budget().ended; }

uint64_t dumpproc_budgetPeak() { return budget().peak; }

void dumpproc_addRunFileBytes(uint64_t device, uint64_t inode, uint64_t bytes) {
    if (bytes != 0) fileBytes()[{device, inode}] += bytes;
}

void dumpproc_returnRunFileBytes(uint64_t device, uint64_t inode) {
    const auto found = fileBytes().find({device, inode});
    if (found == fileBytes().end()) return;
    dumpproc_returnBudget(found->second);
    fileBytes().erase(found);
}

uint64_t dumpproc_budgetTotal() {
    const Budget& state = budget();
    return state.set ? state.total : UINT64_MAX;
}

}  // namespace dumpproc
