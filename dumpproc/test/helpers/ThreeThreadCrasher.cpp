// A process with three threads for the core tests.
//   ThreeThreadCrasher crash  dumps core (RLIMIT_CORE raised) with abort()
//   ThreeThreadCrasher wait   prints "ready" and waits until its input closes
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* parkThread(void*) {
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
