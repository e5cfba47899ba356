// The version of a module file: an embedded "$Id:" text (agent files only),
// the GNU build id, or the MD5 digest of the whole file. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dumpproc {

const size_t BUILD_ID_SIZE = 20;

struct ModuleVersion {
    std::string idText;
    uint8_t buildId[BUILD_ID_SIZE] = {};
    size_t buildIdLength = 0;
    bool md5Computed = false;
    uint8_t md5[16] = {};
};

// Reads the version of a regular ELF file, opened as a process whose file
// system lies below root sees it ("" for the machine's own). Throws
// std::runtime_error with the reason when the file cannot be read as one.
void dumpproc_getModuleVersion(ModuleVersion& version, const std::string& path, const std::string& root = "");
// The same over the bytes of a file; searchId looks for "$Id:". Every read is
// checked against size.
void dumpproc_scanModuleVersion(ModuleVersion& version, const uint8_t* data, size_t size, bool searchId);
// The "$Id:" text, else "GNU Build-Id: <hex>", else "MD5: <hex>", else "".
std::string dumpproc_formatModuleVersion(const ModuleVersion& version);
// The formatted version of a module file; "" (and the line "error getting
// version from <path>" in the program log, at info level) when it cannot be read.
std::string dumpproc_moduleVersionText(const std::string& path, const std::string& root = "");

}  // namespace dumpproc
