// /proc and /sys texts are outside input: the stat splitter, the table
// builders and the value lookups must take any bytes, and the stat fields are
// pieces of the text; numbers that the input picks, written as meminfo and
// cpuinfo print them, read back as those numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/osapi/ReadMap.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/ProcReaders.h"
#include "util/osapi/procfs/Tables.h"

namespace {

namespace osapi = util::osapi;

// Splitting fails only on an exception, which no text may cause.
void splitRows(osapi::procfs::Table2D& table, const std::string& text) {
    if (!osapi::procfs::split2D(table, text, size_t{0}, osapi::splitLines, osapi::splitColon).isSuccess()) std::abort();
}

void splitBlocks(osapi::procfs::Table3D& blocks, const std::string& text) {
    if (!osapi::procfs::split3D(blocks, text, 0, osapi::splitBlocks, osapi::splitLines, osapi::splitColon)
             .isSuccess()) {
        std::abort();
    }
}

void checkWrittenNumbers(const uint8_t* data, size_t size) {
    uint64_t picked[3] = {};
    std::memcpy(picked, data, size < sizeof picked ? size : sizeof picked);
    // Sizes in kB that still fit in bytes; counts as printed; a core count.
    const uint64_t kilobytes = picked[0] >> 11;
    const uint64_t count = picked[1];
    const int32_t cores = static_cast<int32_t>(picked[2] & 0x7fffffff);
    const std::string text = "MemTotal:       " + std::to_string(kilobytes) +
                             " kB\nHugePages_Total: " + std::to_string(count) +
                             "\n\nprocessor\t: 0\ncpu cores\t: " + std::to_string(cores) + "\n";
    osapi::procfs::Table2D table;
    splitRows(table, text);
    uint64_t bytes = 0, counted = 0;
    if (!osapi::readMap(osapi::parseMemoryValue, bytes, table, "MemTotal").isSuccess() || bytes != kilobytes * 1024 ||
        !osapi::readMap(counted, table, "HugePages_Total", 1).isSuccess() || counted != count) {
        std::abort();
    }
    osapi::procfs::Table3D blocks;
    splitBlocks(blocks, text);
    int32_t read = -1;
    if (blocks.size() != 2 || !osapi::readMap(read, blocks.back(), "cpu cores", 1).isSuccess() || read != cores) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> fields;
    osapi::procfs::splitStat(fields, text);
    // The fields are pieces of the text, none of them counted twice.
    std::size_t taken = 0;
    for (const std::string& field : fields) {
        taken += field.size();
        if (text.find(field) == std::string::npos) std::abort();
    }
    if (taken > size) std::abort();

    osapi::procfs::Table3D blocks;
    splitBlocks(blocks, text);
    for (const osapi::procfs::Table2D& block : blocks) {
        int32_t cores = 0;
        // Any outcome: the values are arbitrary.
        static_cast<void>(osapi::readMap(cores, block, "cpu cores", 1));
    }

    osapi::procfs::Table2D table;
    splitRows(table, text);
    for (const auto& row : table) {
        uint64_t value = 0;
        static_cast<void>(osapi::readMap(osapi::parseMemoryValue, value, table, row.first));
        static_cast<void>(osapi::readMap(value, table, row.first, 1));
    }
    checkWrittenNumbers(data, size);
    return 0;
}
