// Module files are whatever a crashed process mapped: the version reader walks
// their program headers and notes and searches "$Id:" within the bytes only.
// An "$Id:" text is read only when asked for and stands in the bytes after the
// marker; a build id found is 20 bytes of the file; the digest is taken only
// when neither was found. And a 64-bit ELF file with one build-id note made
// from the input's first 20 bytes reads back as that build id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dumpproc/unwinding/ModuleVersion.h"

namespace {

template <class T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The ELF header, one PT_NOTE program header and a GNU build-id note.
std::vector<uint8_t> elfWithBuildId(const uint8_t* buildId) {
    const size_t programHeaders = 64;
    const size_t note = programHeaders + 56;
    std::vector<uint8_t> file(note + 12 + 4 + dumpproc::BUILD_ID_SIZE);
    const uint8_t identification[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian
    std::memcpy(file.data(), identification, sizeof identification);
    put<uint64_t>(file, 32, programHeaders);
    put<uint16_t>(file, 54, 56);
    put<uint16_t>(file, 56, 1);
    put<uint32_t>(file, programHeaders, 4);  // PT_NOTE
    put<uint64_t>(file, programHeaders + 8, note);
    put<uint64_t>(file, programHeaders + 32, file.size() - note);
    put<uint32_t>(file, note, 4);
    put<uint32_t>(file, note + 4, dumpproc::BUILD_ID_SIZE);
    put<uint32_t>(file, note + 8, 3);  // NT_GNU_BUILD_ID
    std::memcpy(file.data() + note + 12, "GNU", 4);
    std::memcpy(file.data() + note + 16, buildId, dumpproc::BUILD_ID_SIZE);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const std::string text(bytes.begin(), bytes.end());
    for (bool searchId : {false, true}) {
        dumpproc::ModuleVersion version;
        dumpproc::dumpproc_scanModuleVersion(version, bytes.data(), bytes.size(), searchId);
        const std::string formatted = dumpproc::dumpproc_formatModuleVersion(version);
        if (!version.idText.empty()) {
            const size_t marker = text.find("$Id:");
            if (!searchId || marker == std::string::npos ||
                text.compare(marker + 5, version.idText.size(), version.idText) != 0 || formatted != version.idText) {
                __builtin_trap();
            }
        }
        if (version.buildIdLength != 0 && (version.buildIdLength != dumpproc::BUILD_ID_SIZE ||
                                           text.find(std::string(reinterpret_cast<const char*>(version.buildId),
                                                                 dumpproc::BUILD_ID_SIZE)) == std::string::npos)) {
            __builtin_trap();
        }
        if (version.md5Computed != (version.idText.empty() && version.buildIdLength == 0)) __builtin_trap();
    }

    uint8_t buildId[dumpproc::BUILD_ID_SIZE] = {};
    std::memcpy(buildId, data, size < sizeof buildId ? size : sizeof buildId);
    const std::vector<uint8_t> file = elfWithBuildId(buildId);
    dumpproc::ModuleVersion version;
    dumpproc::dumpproc_scanModuleVersion(version, file.data(), file.size(), false);
    if (version.buildIdLength != dumpproc::BUILD_ID_SIZE ||
        std::memcmp(version.buildId, buildId, sizeof buildId) != 0 ||
        dumpproc::dumpproc_formatModuleVersion(version).compare(0, 14, "GNU Build-Id: ") != 0) {
        __builtin_trap();
    }
    return 0;
}
