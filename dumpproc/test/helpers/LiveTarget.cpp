// A process with three threads for the live capture and core writing tests.
//   LiveTarget wait   prints "ready <tid of the waiting thread>" and runs until
//                     its input closes; one thread sits in wait_here()
//   LiveTarget crash  crashes in that thread with SIGSEGV (RLIMIT_CORE raised)
//                     after filling a 64 MiB block the reduction drops
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Known bytes the tests read back from a core.
volatile unsigned long long pattern[4] = {0x1122334455667788ULL, 0x99aabbccddeeff00ULL, 0x0123456789abcdefULL,
                                          0xfedcba9876543210ULL};
volatile int crashNow = 0;
volatile pid_t waiterTid = 0;

__attribute__((noinline)) void wait_here() {
    waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!crashNow) ::usleep(1000);
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(pattern[0] & 0)) = 1;
}
}

namespace {

void* waiter(void*) {
    wait_here();
    return nullptr;
}

void* parked(void*) {
    for (;;) ::pause();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    bool crash = std::strcmp(argv[1], "crash") == 0;
    if (crash) {
        struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &limit) != 0) return 4;
    }
    pthread_t threads[2];
    if (pthread_create(&threads[0], nullptr, waiter, nullptr) != 0) return 3;
    if (pthread_create(&threads[1], nullptr, parked, nullptr) != 0) return 3;
    while (waiterTid == 0) ::usleep(1000);
    if (crash) {
        static const size_t large = 64u << 20;
        char* block = static_cast<char*>(std::malloc(large));
        if (block == nullptr) return 5;
        std::memset(block, 1, large);
        crashNow = 1;
        for (;;) ::pause();
    }
    std::printf("ready %d\n", static_cast<int>(waiterTid));
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
