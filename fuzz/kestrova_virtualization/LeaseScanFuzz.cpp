// The lease scan over a directory built from the input: the first line is a
// file name, the rest its content. The scan finds the Azure lease option
// exactly when the file is named "dhclient...lease" or "dhclient...leases" and
// holds "unknown-245".
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../support/ScratchDirectory.h"
#include "virtualization/cloud/azure/AzureMetadata.h"

namespace {
const std::string& directory() { return fuzzsupport::scratchDirectory(); }

std::string safeName(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "dhclient.leases";
    return name.substr(0, 200);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string name = safeName(input.substr(0, newline));
    const std::string content = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::string path = directory() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    const bool found = virtualization::cloud::azure::scanLeaseDirectory(directory(), nullptr);
    unlink(path.c_str());
    const bool expected =
        name.compare(0, 8, "dhclient") == 0 &&
        (name.size() >= 6 && (name.compare(name.size() - 6, 6, ".lease") == 0 ||
                              (name.size() >= 7 && name.compare(name.size() - 7, 7, ".leases") == 0))) &&
        content.find("unknown-245") != std::string::npos;
    if (found != expected) std::abort();
    return 0;
}
