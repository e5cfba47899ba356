/*
 * Turns the cgroup v1 limit file into whole MiB, with 0 standing for no usable limit.
 * getCgroupMemoryLimit reads the file and hands its text to cgroupMemoryLimitOfText, which parses
 * a number and an optional unit word.
 */
#include "virtualization/paas/CgroupMemoryLimit.h"

#include <unistd.h>

#include <cstdint>
#include <sstream>

#include "util/BaseException.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/LocalFile.h"
#include "virtualization/paas/MemoryLimit.h"

namespace virtualization {
namespace paas {

namespace {

const char* const LIMIT_FILE = "/sys/fs/cgroup/memory/memory.limit_in_bytes";

struct Unit {
    const char* word;
    unsigned shift;
};
const Unit UNITS[] = {{"K", 10}, {"k", 10}, {"M", 20}, {"m", 20}, {"G", 30}, {"g", 30}};

}  // namespace

uint64_t cgroupMemoryLimitOfText(const std::string& text) {
    std::istringstream in(text);
    uint64_t bytes = 0;
    if (!(in >> bytes)) KESTROVA_THROW(util::BaseException, "Cannot read cgroup memory file");
    std::string unit;
    if (in >> unit) {
        const Unit* found = nullptr;
        for (const Unit& candidate : UNITS) {
            if (unit == candidate.word) found = &candidate;
        }
        if (found == nullptr) KESTROVA_THROW(util::BaseException, "Could not convert to Bytes");
        // An oversized product sticks at the 64-bit maximum and so counts as unlimited below; a
        // wrapped one could pass for a small limit.
        bytes = saturatingMultiply(bytes, uint64_t(1) << found->shift);
    }
    // The kernel reports "no limit" as the largest page multiple of the signed maximum.
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    // With 4096-byte pages this is 9223372036854771712.
    const uint64_t unlimited = page * (static_cast<uint64_t>(INT64_MAX) / page);
    // 536870912 bytes give 512. A limit below 1 MiB is rounded down to 0 and so looks like none.
    return bytes >= unlimited ? 0 : bytes >> 20;
}

uint64_t getCgroupMemoryLimit(const std::string& root) {
    std::string text;
    bool notRegular = false;
    if (!readRegularFile(root + LIMIT_FILE, MAX_LOCAL_FILE_SIZE, text, notRegular)) return 0;
    return cgroupMemoryLimitOfText(text);
}

}  // namespace paas
}  // namespace virtualization
