// The memory cgroup's limit file over arbitrary text: a limit below the
// kernel's "no limit" or one of the reader's two exceptions, never anything
// else. A number and unit word taken from the input and written as the file
// holds them read back as that many MiB.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BaseException.h"
#include "virtualization/paas/CgroupMemoryLimit.h"

namespace {

// The largest limit below "no limit", in MiB.
const uint64_t MOST_MIB = static_cast<uint64_t>(INT64_MAX) >> 20;

void checkWrittenLimit(const std::uint8_t* data, std::size_t size) {
    uint64_t number = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) number = (number << 8) | data[i];
    struct Unit {
        const char* word;
        unsigned shift;
    };
    static const Unit UNITS[] = {{"", 0}, {" K", 10}, {" m", 20}, {"G", 30}};
    const Unit& unit = UNITS[size > 8 ? data[8] % 4 : 0];
    const unsigned __int128 bytes = static_cast<unsigned __int128>(number) << unit.shift;
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    const uint64_t unlimited = page * (static_cast<uint64_t>(INT64_MAX) / page);
    const uint64_t expected = bytes >= unlimited ? 0 : static_cast<uint64_t>(bytes >> 20);
    const std::string text = std::to_string(number) + unit.word + "\n";
    if (virtualization::paas::cgroupMemoryLimitOfText(text) != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const uint64_t mib =
            virtualization::paas::cgroupMemoryLimitOfText(std::string(reinterpret_cast<const char*>(data), size));
        if (mib > MOST_MIB) __builtin_trap();
    } catch (const util::BaseException&) {
    }
    checkWrittenLimit(data, size);
    return 0;
}
