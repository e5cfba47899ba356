// Reading arbitrary bytes as a ZIP archive from memory: never more entries
// than the bytes can describe, every entry that reads has the size and the
// CRC its header declares (an entry cut short and padded to its declared size
// is refused, not returned), and no allocation is larger than what the input
// can inflate to, whatever size an entry declares (memory grows with what is
// read, never with a forged size). And
// the input cut into files (at its '\n' bytes, at most eight), packed by the
// in-memory writer with byte ranges that the input picks, reads back from
// memory as exactly those names and bytes in that order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "../support/AllocationLimit.h"
#include "../support/ScratchDirectory.h"
#include "util/MinizipException.h"
#include "util/zip/InMemoryZip.h"
#include "util/zip/ZipReader.h"

namespace {

// minizip's and zlib's own buffers, beside an entry's content.
constexpr std::size_t READER_ALLOCATIONS = 256 * 1024;
// Deflate produces at most 258 bytes from two bits.
constexpr std::size_t MAX_DEFLATE_RATIO = 1032;

// The entry read last has the size and the CRC of its header.
void checkAgainstHeader(unzFile zip, const std::string& content) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) std::abort();
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    if (content.size() != info.uncompressed_size || crc != info.crc) std::abort();
}

void readArbitrary(const std::vector<char>& bytes) {
    // A buffer that doubles holds at most twice what one entry inflates to.
    const fuzzsupport::AllocationLimit bound(2 * MAX_DEFLATE_RATIO * bytes.size() + READER_ALLOCATIONS);
    try {
        util::zip::ZipFile zip = util::zip::openZipInMemory(bytes);
        const std::vector<std::string> names = util::zip::listFileNames(zip);
        // Each entry takes at least its 46-byte central directory record.
        if (names.size() * 46 > bytes.size()) std::abort();
        for (const std::string& name : names) {
            std::string content;
            try {
                content = util::zip::readFileFromZip(zip, name);
            } catch (const util::MinizipException&) {
                continue;
            }
            checkAgainstHeader(zip, content);
        }
    } catch (const util::MinizipException&) {
    }
}

void checkWrittenArchive(const std::string& input) {
    util::zip::FileList files;
    std::vector<std::string> expected;
    std::size_t begin = 0;
    while (files.size() < 8) {
        const std::size_t end = std::min(input.find('\n', begin), input.size());
        const std::string content = input.substr(begin, end - begin);
        const std::string name = "file" + std::to_string(files.size());
        auto file = std::make_unique<util::zip::FileToZip>();
        file->path = fuzzsupport::scratchFile(name, content.data(), content.size());
        file->nameInZip = name + ".txt";
        // The first byte of each piece picks whether it is packed from its second byte.
        if (!content.empty() && (content[0] & 1) != 0) file->startOffset = 1;
        expected.push_back(content.substr(static_cast<std::size_t>(file->startOffset)));
        files.push_back(std::move(file));
        if (end == input.size()) break;
        begin = end + 1;
    }
    const std::unique_ptr<std::stringstream> archive = util::zip::writeFilesToZip(files, "logs/", nullptr);
    if (archive == nullptr) std::abort();
    const std::string written = archive->str();
    util::zip::ZipFile zip = util::zip::openZipInMemory(std::vector<char>(written.begin(), written.end()));
    const std::vector<std::string> names = util::zip::listFileNames(zip);
    if (names.size() != files.size()) std::abort();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != "logs/" + files[i]->nameInZip || util::zip::readFileFromZip(zip, names[i]) != expected[i]) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readArbitrary(std::vector<char>(data, data + size));
    checkWrittenArchive(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
