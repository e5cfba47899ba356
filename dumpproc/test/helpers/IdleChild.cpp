// A process to be examined from outside. Its words set it up, any other word
// is left alone (filler for long command lines, "-f" and the like):
//   threads=N     N threads on their own 8 MiB stacks (a guard page below each)
//   map-mib=M     one untouched private read-write mapping of M MiB
//   fill-mib=M    one private read-write mapping of M MiB, every page written
//   reserve-gib=G one readable reservation of G GiB, never touched
//   open=PATH     PATH held open for appending
//   written=PATH  PATH mapped private read-write, one byte of it written
//   deleted=PATH  PATH mapped shared, then removed
//   mapped=PATH   PATH mapped private read-write, untouched
// Prints "ready" once set up, then waits until its input closes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const size_t STACK = 8u << 20;
const size_t GUARD = 4096;

void* parkThread(void*) {
    for (;;) ::pause();
    return nullptr;
}

bool startThread() {
    void* area =
        ::mmap(nullptr, STACK + GUARD, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED || ::mprotect(area, GUARD, PROT_NONE) != 0) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, static_cast<char*>(area) + GUARD, STACK);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, parkThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("threads=", 0) == 0) {
            for (int n = std::atoi(word.c_str() + 8); n > 0; --n) {
                if (!startThread()) return 3;
            }
        } else if (word.rfind("reserve-gib=", 0) == 0) {
            const size_t size = std::strtoull(word.c_str() + 12, nullptr, 10) << 30;
            void* area = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (area == MAP_FAILED) return 4;
        } else if (word.rfind("fill-mib=", 0) == 0) {
            const size_t size = std::strtoull(word.c_str() + 9, nullptr, 10) << 20;
            void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (area == MAP_FAILED) return 4;
            for (size_t at = 0; at < size; at += 4096) static_cast<unsigned char*>(area)[at] = 1;
        } else if (word.rfind("map-mib=", 0) == 0) {
            size_t size = std::strtoull(word.c_str() + 8, nullptr, 10) << 20;
            void* area = ::mmap(nullptr, size + 4096, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (area == MAP_FAILED) return 4;
            // A guard page below keeps the kernel from merging it with a neighbour.
            if (::mprotect(area, 4096, PROT_NONE) != 0) return 4;
        } else if (word.rfind("written=", 0) == 0 || word.rfind("deleted=", 0) == 0 || word.rfind("mapped=", 0) == 0) {
            const size_t equals = word.find('=');
            const std::string kind = word.substr(0, equals);
            const std::string path = word.substr(equals + 1);
            int fd = ::open(path.c_str(), O_RDWR);
            off_t size = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
            if (size <= 0) return 6;
            const int sharing = kind == "deleted" ? MAP_SHARED : MAP_PRIVATE;
            void* area = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, sharing, fd, 0);
            if (area == MAP_FAILED) return 6;
            ::close(fd);
            if (kind == "written") static_cast<char*>(area)[0] = 1;
            if (kind == "deleted" && ::unlink(path.c_str()) != 0) return 6;
        } else if (word.rfind("open=", 0) == 0) {
            if (::open(word.c_str() + 5, O_WRONLY | O_CREAT | O_APPEND, 0600) < 0) return 5;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
