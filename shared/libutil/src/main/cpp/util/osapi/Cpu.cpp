/*
 * Serves core counts out of cache_, with the virtual readCoreCountData as the source;
 * getCoreCountData has the cache filled if it is empty and then copies from it.
 */
#include "util/osapi/Cpu.h"

#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {

Result Cpu::refreshCoreCountData() {
    return cache_.refresh(*this, "refreshCoreCountData",
                          [this](CoreCountInfo& record) { return readCoreCountData(record); });
}

Result Cpu::refreshCoreCountDataIfEmpty() {
    return cache_.refreshIfEmpty(*this, "refreshCoreCountDataIfEmpty", "core count data",
                                 [this] { return refreshCoreCountData(); });
}

Result Cpu::getCoreCountData(CoreCountInfo& out) {
    // Cleared first, so that a failed refresh leaves the caller with zeros instead of old counts.
    out = CoreCountInfo();
    Result result = refreshCoreCountDataIfEmpty();
    if (!result.isSuccess()) return result;
    return cache_.read([&out](const CoreCountInfo& data) { out = data; });
}

Result Cpu::readCoreCountData(CoreCountInfo& record) {
    record = CoreCountInfo();
    // Fails on every call; a derived class can override this with a real source.
    return Result(notImplementedMessage("readCoreCountData"));
}

}  // namespace osapi
}  // namespace util
