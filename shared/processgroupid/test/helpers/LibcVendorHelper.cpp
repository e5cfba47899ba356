// The C-library checks in a process of their own, whose first calls fill the
// process-wide caches. Prints "name=value" lines and the library's log lines
// ("log:<level>:<text>").
// Usage: LibcVendorHelper <command> [path]
//   vendor          the flavour of two calls
//   loaded <path>   loads the module at path, then asks whether the injection library is loaded
//   late <path>     asks first, then loads the module and asks again
//   threads         four threads ask both questions first, at once
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "processgroupid/LibcVendor.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace {

void printLine(int level, const char* text, void*) { std::printf("log:%d:%s\n", level, text); }

bool isLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

bool load(const char* path) {
    if (dlopen(path, RTLD_NOW | RTLD_LOCAL) != nullptr) return true;
    std::printf("error=%s\n", dlerror());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    processgroupid::processgroupid_setLogCallbacks(nullptr, &printLine, nullptr);
    if (argc == 2 && std::strcmp(argv[1], "vendor") == 0) {
        std::printf("vendor=%d\n", processgroupid::libc_detectVendor());
        std::printf("vendor=%d\n", processgroupid::libc_detectVendor());
    } else if (argc == 3 && std::strcmp(argv[1], "loaded") == 0) {
        if (!load(argv[2])) return 3;
        std::printf("noload=%d\n", isLoaded(argv[2]) ? 1 : 0);
        std::printf("agentproc=%d\n", processgroupid::libc_isAgentProcLoaded() ? 1 : 0);
    } else if (argc == 3 && std::strcmp(argv[1], "late") == 0) {
        std::printf("agentproc=%d\n", processgroupid::libc_isAgentProcLoaded() ? 1 : 0);
        if (!load(argv[2])) return 3;
        std::printf("noload=%d\n", isLoaded(argv[2]) ? 1 : 0);
        std::printf("agentproc=%d\n", processgroupid::libc_isAgentProcLoaded() ? 1 : 0);
    } else if (argc == 2 && std::strcmp(argv[1], "threads") == 0) {
        int32_t vendors[4] = {};
        bool agentProcs[4] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([i, &vendors, &agentProcs] {
                vendors[i] = processgroupid::libc_detectVendor();
                agentProcs[i] = processgroupid::libc_isAgentProcLoaded();
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < 4; ++i) std::printf("vendor=%d agentproc=%d\n", vendors[i], agentProcs[i] ? 1 : 0);
    } else {
        return 2;
    }
    return 0;
}
