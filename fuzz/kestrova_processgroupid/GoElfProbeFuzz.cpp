// The Go probe reads executables named by other processes: any bytes, as a
// file, must give an answer without reading past the window or the table. A
// Go answer needs an ELF file naming one of the Go sections, an nginx answer
// (the file is named nginx) the version marker in the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/ScratchDirectory.h"
#include "processgroupid/ExecutableProbes.h"

namespace {

bool holds(const uint8_t* data, size_t size, const char* text) {
    const std::size_t length = std::strlen(text);
    return std::search(data, data + size, text, text + length) != data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::scratchFile("nginx", data, size);
    if (processgroupid::processgroupid_isGoExecutable(path.c_str())) {
        if (size < 4 || std::memcmp(data,
                                    "\x7f"
                                    "ELF",
                                    4) != 0)
            std::abort();
        if (!holds(data, size, ".gopclntab") && !holds(data, size, ".note.go.buildid") &&
            !holds(data, size, ".gosymtab")) {
            std::abort();
        }
    }
    if (processgroupid::processgroupid_isNginxExecutable(path.c_str()) && !holds(data, size, "nginx version: ")) {
        std::abort();
    }
    return 0;
}
