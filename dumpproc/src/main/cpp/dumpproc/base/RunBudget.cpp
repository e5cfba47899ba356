#include "dumpproc/base/RunBudget.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"

namespace dumpproc {

namespace {

// Taken from by the main thread and the live capture's producer thread at
// once: each field on its own, no lock (see the header).
struct Budget {
    // Set, with total, by the main thread while no other thread takes.
    std::atomic<bool> set{false};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> taken{0};
    // The most taken at any moment: what the run had on disk at its fullest.
    std::atomic<uint64_t> peak{0};
    std::atomic<bool> ended{false};
};

// While this thread writes the line that ends the dump.
thread_local bool writingEndLine = false;

// (device, inode) -> the bytes that file took. Main thread only.
using FileBytes = std::map<std::pair<uint64_t, uint64_t>, uint64_t>;

FileBytes& fileBytes() {
    static FileBytes files;
    return files;
}

Budget& budget() {
    static Budget state;
    return state;
}

// What may still be taken with taken bytes out.
uint64_t leftWith(const Budget& state, uint64_t taken) {
    const uint64_t usable = state.total.load() - BUDGET_END_LINE_ROOM;
    return state.ended.load() || taken >= usable ? 0 : usable - taken;
}

}  // namespace

void dumpproc_setRunBudget(uint64_t bytes) {
    Budget& state = budget();
    state.total.store(bytes > BUDGET_END_LINE_ROOM ? bytes : BUDGET_END_LINE_ROOM);
    state.taken.store(0);
    state.peak.store(0);
    state.ended.store(false);
    state.set.store(true);
}

void dumpproc_clearRunBudget() {
    Budget& state = budget();
    state.set.store(false);
    state.total.store(0);
    state.taken.store(0);
    state.peak.store(0);
    state.ended.store(false);
    fileBytes().clear();
}

uint64_t dumpproc_budgetLeft() {
    const Budget& state = budget();
    return state.set.load() ? leftWith(state, state.taken.load()) : UINT64_MAX;
}

bool dumpproc_takeBudget(uint64_t bytes) {
    Budget& state = budget();
    if (!state.set.load()) return true;
    uint64_t taken = state.taken.load();
    while (!state.ended.load() && bytes <= leftWith(state, taken)) {
        // Another thread's take meanwhile: looked at again with it.
        if (!state.taken.compare_exchange_weak(taken, taken + bytes)) continue;
        uint64_t peak = state.peak.load();
        while (peak < taken + bytes && !state.peak.compare_exchange_weak(peak, taken + bytes)) {
        }
        return true;
    }
    // One thread ends the dump. The dump log's own lines take from the
    // budget: the end is said once, from the room kept for it.
    if (state.ended.exchange(true)) return false;
    const std::string total = dumpproc_formatSize(static_cast<int64_t>(state.total.load()));
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The dump reached its budget of %s, it ends here", total.c_str());
    writingEndLine = true;
    dumpproc_dumpLogLine("The dump reached its budget of %s, it ends here", total.c_str());
    writingEndLine = false;
    return false;
}

bool dumpproc_takeBudgetForLine(uint64_t bytes) { return writingEndLine || dumpproc_takeBudget(bytes); }

void dumpproc_returnBudget(uint64_t bytes) {
    Budget& state = budget();
    uint64_t taken = state.taken.load();
    while (!state.taken.compare_exchange_weak(taken, bytes < taken ? taken - bytes : 0)) {
    }
}

bool dumpproc_budgetEnded() { return budget().ended.load(); }

uint64_t dumpproc_budgetPeak() { return budget().peak.load(); }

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
    return state.set.load() ? state.total.load() : UINT64_MAX;
}

uint64_t dumpproc_lowerRunBudget(uint64_t stillToCome) {
    Budget& state = budget();
    if (!state.set.load()) return UINT64_MAX;
    auto sum = [](uint64_t left, uint64_t right) { return right > UINT64_MAX - left ? UINT64_MAX : left + right; };
    const uint64_t fullest = std::max(sum(state.taken.load(), stillToCome), state.peak.load());
    const uint64_t lowered = std::min(state.total.load(), sum(fullest, BUDGET_END_LINE_ROOM));
    state.total.store(lowered);
    return lowered;
}

}  // namespace dumpproc
