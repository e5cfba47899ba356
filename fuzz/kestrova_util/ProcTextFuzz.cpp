// /proc and /sys texts are outside input: the stat splitter, the table
// builders and the value lookups must take any bytes, and the stat fields are
// pieces of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/osapi/ReadMap.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/ProcReaders.h"
#include "util/osapi/procfs/Tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace osapi = util::osapi;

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
    osapi::procfs::split3D(blocks, text, 0, osapi::splitBlocks, osapi::splitLines, osapi::splitColon);
    for (const osapi::procfs::Table2D& block : blocks) {
        int32_t cores = 0;
        osapi::readMap(cores, block, "cpu cores", 1);
    }

    osapi::procfs::Table2D table;
    osapi::procfs::split2D(table, text, size_t{0}, osapi::splitLines, osapi::splitColon);
    for (const auto& row : table) {
        uint64_t value = 0;
        osapi::readMap(osapi::parseMemoryValue, value, table, row.first);
        osapi::readMap(value, table, row.first, 1);
    }
    return 0;
}
