// Reading arbitrary bytes as a ZIP archive from memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> bytes(data, data + size);
    try {
        util::zip::ZipFile zip = util::zip::openZipInMemory(bytes);
        for (const std::string& name : util::zip::listFileNames(zip)) {
            try {
                util::zip::readFileFromZip(zip, name);
            } catch (const util::MinizipException&) {
            }
        }
    } catch (const util::MinizipException&) {
    }
    return 0;
}
