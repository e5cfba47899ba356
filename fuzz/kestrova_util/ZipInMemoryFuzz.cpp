// Reading arbitrary bytes as a ZIP archive from memory: never more entries
// than the bytes can describe, every entry reads whole or is refused, and no
// allocation is larger than the entry bound, whatever size an entry declares
// (a forged size must be refused, not allocated). And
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

#include "../support/AllocationLimit.h"
#include "../support/ScratchDirectory.h"
#include "util/MinizipException.h"
#include "util/zip/InMemoryZip.h"
#include "util/zip/ZipReader.h"

namespace {

// minizip's and zlib's own buffers, beside an entry's content.
constexpr std::size_t READER_ALLOCATIONS = 256 * 1024;

void readArbitrary(const std::vector<char>& bytes) {
    const fuzzsupport::AllocationLimit bound(util::zip::MAX_ENTRY_SIZE + READER_ALLOCATIONS);
    try {
        util::zip::ZipFile zip = util::zip::openZipInMemory(bytes);
        const std::vector<std::string> names = util::zip::listFileNames(zip);
        // Each entry takes at least its 46-byte central directory record.
        if (names.size() * 46 > bytes.size()) std::abort();
        for (const std::string& name : names) {
            try {
                static_cast<void>(util::zip::readFileFromZip(zip, name));
            } catch (const util::MinizipException&) {
            }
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
