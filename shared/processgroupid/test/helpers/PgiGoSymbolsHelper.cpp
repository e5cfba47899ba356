// A main program that exports the cgo entry points a Go program built with
// cgo exports (linked with -rdynamic), and prints what the Go process probe
// says about it: "go=<0|1> matched=<n>".
#include <cstdio>
#include <cstring>

#include "processgroupid/ExecutableProbes.h"
#include "processgroupid/ProcessGroupIdLog.h"

extern "C" __attribute__((visibility("default"), used)) void crosscall2() {}
extern "C" __attribute__((visibility("default"), used)) void _cgo_panic() {}

namespace {

unsigned matched = 99;

void record(int, const char* text, void*) {
    unsigned count = 0;
    if (std::sscanf(text, "GoTechDetector: matched %u symbols", &count) == 1) matched = count;
}

}  // namespace

int main() {
    processgroupid::processgroupid_setLogCallbacks(nullptr, record, nullptr);
    bool isGo = processgroupid::processgroupid_isGoProcess();
    std::printf("go=%d matched=%u\n", isGo ? 1 : 0, matched);
    return 0;
}
