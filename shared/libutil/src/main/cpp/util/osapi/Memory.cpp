/*
 * Serves memory figures from a cache that is filled on first use. The getters reset their output,
 * then go through get(), which triggers refreshMemoryData when nothing is stored and copies from
 * the record under the cache's read lock. The actual reading is the virtual readMemoryData.
 */
#include "util/osapi/Memory.h"

#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {

Result Memory::refreshMemoryData() {
    return cache_.refresh(*this, "refreshMemoryData", [this](MemoryData& record) { return readMemoryData(record); });
}

Result Memory::refreshMemoryDataIfEmpty() {
    return cache_.refreshIfEmpty(*this, "refreshMemoryDataIfEmpty", "memory data",
                                 [this] { return refreshMemoryData(); });
}

template <class Copy>
Result Memory::get(Copy&& copy) {
    Result result = refreshMemoryDataIfEmpty();
    if (!result.isSuccess()) return result;
    // A stored failure also makes the cache non-empty, so the step above succeeds and the old
    // failure is returned here until refreshMemoryData runs again.
    return cache_.read(copy);
}

Result Memory::getMemoryData(MemoryData& out) {
    out = MemoryData();
    return get([&out](const MemoryData& data) { out = data; });
}

Result Memory::getPhysicalMemory(PhysicalMemoryData& out) {
    out = PhysicalMemoryData();
    return get([&out](const MemoryData& data) {
        out.totalBytes = data.totalBytes;
        out.availableBytes = data.availableBytes;
    });
}

Result Memory::getSwapMemory(SwapMemoryData& out) {
    out = SwapMemoryData();
    return get([&out](const MemoryData& data) {
        out.totalBytes = data.swapTotalBytes;
        out.freeBytes = data.swapFreeBytes;
    });
}

Result Memory::getPageFaults(int64_t& out) {
    // Stays -1 on failure, which keeps "unknown" distinct from a count of 0.
    out = -1;
    return get([&out](const MemoryData& data) { out = data.majorPageFaults; });
}

Result Memory::readMemoryData(MemoryData& record) {
    record = MemoryData();
    return Result(notImplementedMessage("readMemoryData"));
}

}  // namespace osapi
}  // namespace util
