// A process for the process-group tests, driven by PGI_HELPER_MODE so that its
// argument vector stays free to craft. It prints one line, then waits for its
// standard input to close while the test examines it.
//   wait        prints "ready"
//   input       prints its own collected input, one fact per line, then "ready"
//   store       calculates and stores its own result, prints its group, node,
//               group-instance and host ids, "own-store" when it reads them back
//               from its store, and "ready <store address>"
//   fresh       creates an empty store, prints "ready <store address>"
//   invalid     stores an invalid result
//   version3    creates a store with version 3
//   decoy       maps a store-shaped region with another magic, then stores
//   limited     prints the argument count collected with cmdLineLimit on
//   confpath    prints the agent process configuration file's path
//   configbool  prints noForkBeforePtrace of "[general]" (1, 0 or default) and ends
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/InProcStore.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/writer/InProcStoreWriter.h"

using namespace processgroupid;

namespace {

void waitForStandardInput() {
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
}

void printInput() {
    ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(nullptr);
    std::printf("pid=%d\n", input.pid);
    std::printf("exePath=%s\n", input.exePath);
    std::printf("workDir=%s\n", input.workDir);
    std::printf("standalone=%d\n", input.standalone);
    int count = 0;
    for (; input.commandLine != nullptr && input.commandLine[count] != nullptr; ++count) {
        std::printf("arg=%s\n", input.commandLine[count]);
    }
    std::printf("argc=%d\n", count);
    size_t length = 0;
    processgroupid_readOwnCmdLine(&length);
    std::printf("cmdlineLength=%zu\n", length);
}

// A mapping of the store's shape whose first bytes are not the magic.
void mapDecoy() {
    void* mapping = mmap(nullptr, INPROC_MAPPING_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    std::memcpy(static_cast<char*>(mapping) + INPROC_GUARD_SIZE, "NOTASTOR", 8);
    mprotect(mapping, INPROC_GUARD_SIZE, PROT_READ);
}

bool computedAgain = false;

void noteLine(int, const char* text, void*) {
    if (std::strcmp(text, "Cannot get ProcessGroupIdResult from InProcStore.") == 0) computedAgain = true;
}

// Stores the own result and prints its ids and whether the process reads them
// back from its own store.
void storeOwnResult() {
    ProcessGroupIdSettings* settings = processgroupid_parseSettings("[general]\nhostGroup shop\n");
    ProcessGroupIdResult result = processgroupid_calculateAndStore(settings);
    processgroupid_setLogCallbacks(nullptr, noteLine, nullptr);
    ProcessGroupIdResult own = processgroupid_getForCurrentProcess();
    processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
    std::printf("%016llx %016llx %016llx %016llx %s ", static_cast<unsigned long long>(result.groupId),
                static_cast<unsigned long long>(result.nodeId), static_cast<unsigned long long>(result.groupInstanceId),
                static_cast<unsigned long long>(result.hostId),
                !computedAgain && own.groupInstanceId == result.groupInstanceId ? "own-store" : "computed");
    processgroupid_freeResult(&own);
    processgroupid_freeResult(&result);
    processgroupid_freeSettings(settings);
}

void storeInvalidResult() {
    ProcessGroupIdResult result{};
    result.invalid = 1;
    result.hostId = 0x99;
    result.groupId = 0x55;
    ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(nullptr);
    processgroupid_writeResultToInProcStore(&result, &input);
}

}  // namespace

int main() {
    const char* mode = std::getenv("PGI_HELPER_MODE");
    std::string m = mode != nullptr ? mode : "wait";
    if (m == "input") {
        printInput();
        std::printf("ready\n");
    } else if (m == "store" || m == "decoy") {
        if (m == "decoy") mapDecoy();
        storeOwnResult();
        std::printf("ready %p\n", static_cast<void*>(inproc_getStoreStart()));
    } else if (m == "fresh" || m == "invalid") {
        if (m == "invalid") storeInvalidResult();
        // The address printed (null when it failed) is the answer the test reads.
        static_cast<void>(inproc_initStore());
        std::printf("ready %p\n", static_cast<void*>(inproc_getStoreStart()));
    } else if (m == "version3") {
        if (!inproc_initStore()) return 1;
        uint64_t version = 3;
        std::memcpy(inproc_getStoreStart() + 8, &version, sizeof version);
        std::printf("ready %p\n", static_cast<void*>(inproc_getStoreStart()));
    } else if (m == "limited") {
        ProcessGroupIdSettings* settings = processgroupid_parseSettings("[general]\ncmdLineLimit on\n");
        ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(settings);
        int count = 0;
        for (; input.commandLine != nullptr && input.commandLine[count] != nullptr; ++count) {
        }
        std::printf("argc=%d\nready\n", count);
        processgroupid_freeSettings(settings);
    } else if (m == "configbool") {
        // The flag as the library reads it from the configuration file.
        bool on = processgroupid_readConfigBool("[general]", "noForkBeforePtrace", false);
        bool off = processgroupid_readConfigBool("[general]", "noForkBeforePtrace", true);
        std::printf("%s\n", on == off ? (on ? "1" : "0") : "default");
        std::fflush(stdout);
        return 0;
    } else if (m == "confpath") {
        std::printf("%s\n", processgroupid_getAgentProcConfPath());
        std::fflush(stdout);
        return 0;
    } else {
        std::printf("ready\n");
    }
    std::fflush(stdout);
    waitForStandardInput();
    return 0;
}
