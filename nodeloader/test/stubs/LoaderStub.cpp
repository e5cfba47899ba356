// Test-only stand-ins for the technology loader, for the add-on's failure
// cases: with KESTROVA_STUB_WITHOUT_WAIT it lacks getWaitConsumed; otherwise it
// answers a fixed path, a version with build 3000000000 and a wait of 7500000.
// getCoreAgentPath leaves KESTROVA_STUB_CALLED=1 in the environment.
#include <cstdint>
#include <cstdlib>

#include "agent/BootstrapVersion.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT const char* getCoreAgentPath(const char*, const char*, const char*) {
    setenv("KESTROVA_STUB_CALLED", "1", 1);
    return "/opt/stub/libagent.so";
}

STUB_EXPORT const agent::BootstrapVersion* getBootstrapVersion() {
    static const agent::BootstrapVersion version = {7, 8, 9, 3000000000u, "20200101-000000"};
    return &version;
}

#ifndef KESTROVA_STUB_WITHOUT_WAIT
STUB_EXPORT std::int64_t getWaitConsumed() { return 7500000; }
#endif
