// Crashes for the core unwinding, classification and core-mode tests; built
// without optimisation so that every function keeps its own frame.
//   UnwindCrasher chain      SIGSEGV in level_three <- level_two <- level_one <- main
//   UnwindCrasher stripped   SIGSEGV inside a stripped library
//   UnwindCrasher recurse    SIGSEGV 200 calls deep
//   UnwindCrasher overflow   SIGSEGV from a stack overflow
//   UnwindCrasher agent      SIGSEGV inside libkestrova_test.so
//   UnwindCrasher wait       prints "ready", then waits inside libkestrova_test.so until its input closes
//   UnwindCrasher plainwait  prints "ready", then waits in main until its input closes
//   UnwindCrasher crowdedwait PATH [COUNT]  maps PATH COUNT (20000) times (each below the
//                            libraries, as the kernel places new mappings), then waits as
//                            "wait" does
// Every crash prints "crashing <pid>" and raises RLIMIT_CORE first, so the
// kernel writes a core.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void kestrova_test_crash(volatile int* target);
void kestrova_test_wait();
void stripped_test_entry(volatile int* target);

__attribute__((noinline)) void level_three(volatile int* target) { *target = 3; }
__attribute__((noinline)) void level_two(volatile int* target) {
    level_three(target);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void level_one(volatile int* target) {
    level_two(target);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) int recurse_deep(volatile int* target, int depth) {
    if (depth == 0) {
        *target = 1;
        return 0;
    }
    return recurse_deep(target, depth - 1) + 1;
}
volatile bool stop_overflow = false;
__attribute__((noinline)) int overflow_stack(int depth) {
    if (stop_overflow) return depth;
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return overflow_stack(depth + 1) + pad[0];
}
}

namespace {

volatile int* nowhere() {
    static volatile int* pointer = nullptr;
    return pointer;
}

void allowCore() {
    struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
    (void)::setrlimit(RLIMIT_CORE, &limit);
}

// Separate mappings of one file: each at file offset 0, so the kernel merges none.
bool mapMany(const char* path, int count) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    for (int index = 0; index < count; ++index) {
        if (::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return false;
    }
    ::close(fd);
    return true;
}

void announce() {
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "crowdedwait") == 0) {
        if (!mapMany(argv[2], argc == 4 ? std::atoi(argv[3]) : 20000)) return 4;
        announce();
        kestrova_test_wait();
        return 0;
    }
    if (argc != 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "wait") == 0) {
        announce();
        kestrova_test_wait();
        return 0;
    }
    if (std::strcmp(mode, "plainwait") == 0) {
        announce();
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    allowCore();
    std::printf("crashing %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (std::strcmp(mode, "chain") == 0) level_one(nowhere());
    if (std::strcmp(mode, "stripped") == 0) stripped_test_entry(nowhere());
    if (std::strcmp(mode, "recurse") == 0) return recurse_deep(nowhere(), 200);
    if (std::strcmp(mode, "overflow") == 0) return overflow_stack(0);
    if (std::strcmp(mode, "agent") == 0) kestrova_test_crash(nowhere());
    return 3;
}
