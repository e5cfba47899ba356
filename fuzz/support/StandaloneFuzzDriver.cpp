// Runs libFuzzer targets without libFuzzer, so that the ordinary build keeps
// every target compiling and CTest replays their corpora:
//   fuzz_<library> <target name> <input or directory>...
// Each file named on the command line, or found below a directory named
// there, goes to the named target's LLVMFuzzerTestOneInput once (in name
// order, all in one process, as libFuzzer runs them), then the empty input. A
// path that is missing, or a directory without inputs, fails the run: a
// target whose corpus was lost or never written would otherwise pass on the
// empty input alone. So does a target name the program does not hold.
// Without a sanitizer runtime this driver serves the allocation hook that some
// targets install, for every operator new.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzTargets.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROVA_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTROVA_SANITIZER_RUNTIME 1
#endif
#endif

#ifndef KESTROVA_SANITIZER_RUNTIME
namespace {
using MallocHook = void (*)(const volatile void*, std::size_t);
std::atomic<MallocHook> mallocHook{nullptr};
}  // namespace

// The sanitizers' entry point, for the targets that bound their allocations.
extern "C" int __sanitizer_install_malloc_and_free_hooks(MallocHook onMalloc, void (*)(const volatile void*)) {
    mallocHook.store(onMalloc);
    return 1;
}

// The other forms of plain operator new end here too. The hook gets the new
// block's address only; g++ takes the const pointer for a read of the fresh
// (uninitialised) bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    if (MallocHook hook = mallocHook.load()) hook(memory, size);
    return memory;
}
#pragma GCC diagnostic pop

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace {

namespace fs = std::filesystem;

// The files named, the files below the directories named, each directory's
// in name order; false (with a message) when a path is missing or a directory
// holds no file. Throws std::filesystem::filesystem_error.
bool inputsOf(int argc, char** argv, std::vector<fs::path>& inputs) {
    for (int i = 1; i < argc; ++i) {
        const fs::path named(argv[i]);
        if (!fs::exists(named)) {
            std::fprintf(stderr, "no inputs at %s\n", named.c_str());
            return false;
        }
        if (!fs::is_directory(named)) {
            inputs.push_back(named);
            continue;
        }
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(named)) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
        if (found.empty()) {
            std::fprintf(stderr, "no inputs in %s\n", named.c_str());
            return false;
        }
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return true;
}

// In a buffer of exactly the input's size, so that a sanitizer sees any read
// past it.
void run(const fuzzsupport::FuzzTarget& target, const std::vector<char>& bytes) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    target.testOneInput(exact.get(), bytes.size());
}

bool run(const fuzzsupport::FuzzTarget& target, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    run(target, std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

const fuzzsupport::FuzzTarget* targetNamed(const char* name) {
    for (std::size_t i = 0; i < fuzzsupport::fuzzTargetCount; ++i) {
        if (std::strcmp(fuzzsupport::fuzzTargets[i].name, name) == 0) return &fuzzsupport::fuzzTargets[i];
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const fuzzsupport::FuzzTarget* target = argc > 1 ? targetNamed(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s <target> <input or directory>...; targets:", argv[0]);
        for (std::size_t i = 0; i < fuzzsupport::fuzzTargetCount; ++i)
            std::fprintf(stderr, " %s", fuzzsupport::fuzzTargets[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // From here on the target's name stands where libFuzzer's program name would.
    --argc;
    ++argv;
    if (target->initialize != nullptr) target->initialize(&argc, &argv);
    std::vector<fs::path> inputs;
    try {
        if (!inputsOf(argc, argv, inputs)) return 2;
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "cannot list the inputs: %s\n", e.what());
        return 2;
    }
    for (const fs::path& path : inputs) {
        // Named before it runs: a failing input aborts the program.
        std::fprintf(stderr, "input %s\n", path.c_str());
        if (!run(*target, path)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
    }
    run(*target, std::vector<char>());
    std::printf("%zu inputs and the empty one passed\n", inputs.size());
    return 0;
}
