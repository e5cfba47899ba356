// Reading arbitrary bytes as a ZIP archive from memory: never more entries
// than the bytes can describe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> bytes(data, data + size);
    try {
        util::zip::ZipFile zip = util::zip::openZipInMemory(bytes);
        const std::vector<std::string> names = util::zip::listFileNames(zip);
        // Each entry takes at least its 46-byte central directory record.
        if (names.size() * 46 > size) std::abort();
        for (const std::string& name : names) {
            try {
                util::zip::readFileFromZip(zip, name);
            } catch (const util::MinizipException&) {
            }
        }
    } catch (const util::MinizipException&) {
    }
    return 0;
}
