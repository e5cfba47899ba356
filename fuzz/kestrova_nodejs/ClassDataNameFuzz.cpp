// The names the server may ask file contents for: whatever the bytes, a name is
// served only as the real path of a regular file below the allowed root, and
// never when it holds a NUL or a ".." component. The root is a small tree made
// once with a file, a folder and links that point out of it, removed at exit.
// Relative names resolve in the root: the call runs with the root as the
// working directory, which is restored after it, so that the fuzzer's own
// relative paths (corpus, findings) keep their meaning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "Node/module/NodeClassDataModule.h"

namespace {

std::string makeRoot() {
    char real[PATH_MAX];
    if (::realpath(fuzzsupport::scratchDirectory().c_str(), real) == nullptr) __builtin_trap();
    const std::string root = std::string(real) + "/";
    ::mkdir((root + "lib").c_str(), 0700);
    if (std::FILE* file = std::fopen((root + "lib/a.js").c_str(), "w")) {
        std::fputs("module.exports = 1;\n", file);
        std::fclose(file);
    }
    if (::symlink("/etc/passwd", (root + "out").c_str()) != 0 || ::symlink("/etc", (root + "etc").c_str()) != 0) {
        __builtin_trap();
    }
    return root;
}

// The name looked up with the root as the working directory.
std::string servedFromRoot(const std::string& name, const std::string& root) {
    static const int previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous < 0 || ::chdir(root.c_str()) != 0) __builtin_trap();
    const std::string served = Node::module::NodeClassDataModule::servablePathBelow(name, {root});
    if (::fchdir(previous) != 0) __builtin_trap();
    return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = makeRoot();
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string served = servedFromRoot(name, root);
    if (served.empty()) return 0;
    if (name.find('\0') != std::string::npos || ("/" + name + "/").find("/../") != std::string::npos) __builtin_trap();
    if (served.compare(0, root.size(), root) != 0 || served.size() == root.size()) __builtin_trap();
    struct stat status;
    if (::lstat(served.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) __builtin_trap();
    return 0;
}
