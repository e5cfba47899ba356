// A library whose path names the agent, for the crash classification tests:
// a crash inside it, or a thread waiting inside it, concerns the agent.
#include <unistd.h>

extern "C" {

__attribute__((visibility("default"), noinline)) void kestrova_test_crash(volatile int* target) { *target = 42; }

__attribute__((visibility("default"), noinline)) void kestrova_test_wait() {
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
}
}
