// A process with three threads for the core tests.
//   ThreeThreadCrasher crash  dumps core (RLIMIT_CORE raised) with abort()
//   ThreeThreadCrasher wait   prints "ready" and waits until its input closes
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> parked{0};

void* parkThread(void*) {
    parked.fetch_add(1);
    for (;;) ::pause();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    pthread_t threads[2];
    for (pthread_t& thread : threads) {
        if (pthread_create(&thread, nullptr, parkThread, nullptr) != 0) return 3;
    }
    // A thread caught before it runs its function has no stack to unwind.
    while (parked.load() < 2) ::usleep(1000);
    if (std::strcmp(argv[1], "crash") == 0) {
        struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &limit) != 0) return 4;
        std::abort();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
