// The container scan of process 1's cgroup file over arbitrary bytes: Docker
// exactly when the text holds "docker" in any letter case, else LXC exactly
// when it holds "lxc", else unknown; and the file read below a root prefix
// gives the answer of its first 64 KiB.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/ScratchDirectory.h"
#include "virtualization/LocalFile.h"
#include "virtualization/container/ContainerDetection.h"

namespace {
bool holdsIgnoringCase(const std::string& text, const std::string& word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) != text.end();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::container;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ContainerType type = containerTypeOfText(text);
    const ContainerType expected = holdsIgnoringCase(text, "docker") ? CONTAINER_TYPE_DOCKER
                                   : holdsIgnoringCase(text, "lxc")  ? CONTAINER_TYPE_LXC
                                                                     : CONTAINER_TYPE_UNKNOWN;
    if (type != expected) std::abort();

    static const std::string root = [] {
        const std::string directory = fuzzsupport::scratchDirectory() + "/root";
        std::filesystem::create_directories(directory + "/proc/1");
        return directory;
    }();
    static_cast<void>(fuzzsupport::scratchFile("root/proc/1/cgroup", data, size));
    const std::string read = text.substr(0, virtualization::MAX_LOCAL_FILE_SIZE);
    if (detectContainerType(nullptr, root) != containerTypeOfText(read)) std::abort();
    return 0;
}
