// A plain host of the technology loader: dlopens the real libkestrovaloader.so
// given as the first argument and runs the remaining arguments as steps,
// printing one "key=value" line per answer:
//   set2:M,m,r,b,ts  set:M,m,r,ts  wait:N  core:PATH    the hand-over setters
//   resolve:TYPE     getCoreAgentPath(TYPE or null for "null", $LOADER_OPTIONS, $LOADER_TECHNOLOGY)
//   threads:N:TYPE   N threads resolve at once; prints the distinct answers' count
//   version  waitConsumed                                the getters
//   unload           dlclose; prints whether the file is still mapped, and the
//                    group id in the process's in-process store
//   cycles:N:TYPE    unloads, then N times loads, resolves TYPE and unloads;
//                    prints the growth of the heap in use across the N cycles
//   jvmti:load:OPTIONS  jvmti:attach:OPTIONS  jvmti:unload
//                    the JVMTI entries as a JVM calls them (no JVM handle, the
//                    reserved pointer 0x5eed; OPTIONS "null" for none)
//   bus:init  bus:term                                   the integration bus's user exits
//   mapped:NAME      whether a mapped file's name contains NAME
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/BootstrapVersion.h"
#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/ProcessGroupId.h"

namespace {

using GetCoreAgentPath = const char* (*)(const char*, const char*, const char*);
using GetBootstrapVersion = const agent::BootstrapVersion* (*)();
using GetWaitConsumed = std::int64_t (*)();
using SetBootstrapped2 = void (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*);
using SetBootstrapped = void (*)(std::int32_t, std::int32_t, std::int32_t, const char*);
using SetWaitConsumed = void (*)(std::int64_t);
using SetAgentCorePath = void (*)(const char*);
using JvmtiEntry = int (*)(void*, char*, void*);
using JvmtiUnload = void (*)(void*);

void* handle = nullptr;

template <class Function>
Function find(const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        std::printf("error=missing %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<Function>(address);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

const char* environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

const char* resolve(const std::string& type) {
    return find<GetCoreAgentPath>("getCoreAgentPath")(type == "null" ? nullptr : type.c_str(),
                                                      environmentOr("LOADER_OPTIONS", ""),
                                                      environmentOr("LOADER_TECHNOLOGY", ""));
}

bool isMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path) != std::string::npos) return true;
    }
    return false;
}

// Heap bytes in use: the arenas' and the separately mapped blocks'.
long long heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char resolved[4096];
    const std::string library = realpath(argv[1], resolved) != nullptr ? resolved : argv[1];
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        std::printf("error=%s\n", dlerror());
        return 3;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string argument = step.substr(step.find(':') + 1);
        const std::vector<std::string> parts = split(argument, ',');
        if (step.rfind("set2:", 0) == 0) {
            find<SetBootstrapped2>("setBootstrapped2")(std::atoi(parts[0].c_str()), std::atoi(parts[1].c_str()),
                                                       std::atoi(parts[2].c_str()), std::atoi(parts[3].c_str()),
                                                       parts[4].c_str());
        } else if (step.rfind("set:", 0) == 0) {
            find<SetBootstrapped>("setBootstrapped")(std::atoi(parts[0].c_str()), std::atoi(parts[1].c_str()),
                                                     std::atoi(parts[2].c_str()), parts[3].c_str());
        } else if (step.rfind("wait:", 0) == 0) {
            find<SetWaitConsumed>("setWaitConsumed")(std::strtoll(argument.c_str(), nullptr, 10));
        } else if (step.rfind("core:", 0) == 0) {
            find<SetAgentCorePath>("setAgentCorePath")(argument.c_str());
        } else if (step.rfind("resolve:", 0) == 0) {
            const char* path = resolve(argument);
            std::printf("path=%s\n", path != nullptr ? path : "null");
        } else if (step.rfind("threads:", 0) == 0) {
            const std::vector<std::string> fields = split(argument, ':');
            const int count = std::atoi(fields[0].c_str());
            std::vector<std::string> answers(static_cast<std::size_t>(count));
            std::vector<std::thread> threads;
            for (int t = 0; t < count; ++t) {
                threads.emplace_back([&answers, &fields, t] {
                    const char* path = resolve(fields[1]);
                    answers[static_cast<std::size_t>(t)] = path != nullptr ? path : "null";
                });
            }
            for (std::thread& thread : threads) thread.join();
            std::printf("distinct=%zu\npath=%s\n", std::set<std::string>(answers.begin(), answers.end()).size(),
                        answers[0].c_str());
        } else if (step.rfind("jvmti:", 0) == 0) {
            const std::string call = argument.substr(0, argument.find(':'));
            std::string options = argument.substr(argument.find(':') + 1);
            if (call == "unload") {
                find<JvmtiUnload>("Agent_OnUnload")(nullptr);
                std::printf("unloaded\n");
            } else {
                JvmtiEntry entry = find<JvmtiEntry>(call == "load" ? "Agent_OnLoad" : "Agent_OnAttach");
                std::printf("result=%d\n",
                            entry(nullptr, options == "null" ? nullptr : &options[0], reinterpret_cast<void*>(0x5eed)));
            }
        } else if (step == "bus:init" || step == "bus:term") {
            find<void (*)()>(step == "bus:init" ? "bipInitializeUserExits" : "bipTerminateUserExits")();
            std::printf("%s\n", step.c_str());
        } else if (step.rfind("mapped:", 0) == 0) {
            std::printf("mapped %s=%d\n", argument.c_str(), isMapped(argument) ? 1 : 0);
        } else if (step == "version") {
            const agent::BootstrapVersion* version = find<GetBootstrapVersion>("getBootstrapVersion")();
            if (version == nullptr) {
                std::printf("version=null\n");
            } else {
                std::printf("version=%u.%u.%u.%u.%s\n", version->major, version->minor, version->revision,
                            version->build, version->timeStamp);
            }
        } else if (step == "waitConsumed") {
            std::printf("waitConsumed=%" PRId64 "\n", find<GetWaitConsumed>("getWaitConsumed")());
        } else if (step.rfind("cycles:", 0) == 0) {
            const std::vector<std::string> fields = split(argument, ':');
            const int count = std::atoi(fields[0].c_str());
            if (handle != nullptr) dlclose(handle);
            long long before = 0;
            // The first cycles warm up what the host itself keeps (its stdio
            // buffers, the dynamic linker's caches); count from there.
            const int warmUp = 3;
            for (int cycle = 0; cycle < warmUp + count; ++cycle) {
                if (cycle == warmUp) before = heapInUse();
                handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
                if (handle == nullptr) {
                    std::printf("error=%s\n", dlerror());
                    return 3;
                }
                (void)resolve(fields[1]);
                dlclose(handle);
            }
            handle = nullptr;
            std::printf("growth=%lld\nmapped=%d\n", heapInUse() - before, isMapped(library) ? 1 : 0);
        } else if (step == "unload") {
            dlclose(handle);
            handle = nullptr;
            std::printf("mapped=%d\n", isMapped(library) ? 1 : 0);
            processgroupid::ProcessGroupIdResult result = {};
            if (processgroupid::processgroupid_readResultFromInProcStore(&result, getpid()) == 0) {
                std::printf("store=0x%016" PRIx64 "\nstoreStandalone=%d\n", result.groupId, result.standalone);
            } else {
                std::printf("store=none\n");
            }
            processgroupid::processgroupid_freeResult(&result);
        } else {
            std::printf("error=unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
