// One process of the process-mutex tests. Modes (name: the mutex name):
//   hold <name> [m]   lock, print "locked <path>", hold until standard input
//                     closes, create the marker file m, then destroy the
//                     mutex (no explicit unlock)
//   lock <name> [m]   print "waiting", lock, print whether the marker file m exists now
//                     ("marker=1") and whether the file the path names is
//                     locked by someone ("pathLocked=1"), destroy
//   try <name>        print tryLock's answer and whether the thread holds the
//                     lock; then let a second thread retry for 20 s and print
//                     "later=1" once it got the lock
//   twice <name>      lock twice, unlock once; print "free=1" when another
//                     thread can then take the lock
//   create <name>     under umask 077: lock and print the lock file's mode
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "util/ProcessThreadMutex.h"

namespace {

// Whether some open file description holds a lock on the file the path names.
bool pathLocked(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

bool otherThreadGetsLock(util::ProcessThreadMutex& mutex, int attempts) {
    bool got = false;
    std::thread other([&] {
        for (int i = 0; i < attempts && !got; ++i) {
            got = mutex.tryLock();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (got) mutex.unlock();
    });
    other.join();
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::string mode = argv[1];
    const std::string marker = argc == 4 ? argv[3] : "";
    try {
        if (mode == "create") umask(077);
        util::ProcessThreadMutex mutex(argv[2]);
        if (mode == "hold") {
            mutex.lock();
            std::printf("locked %s\n", mutex.getLockFilePath().c_str());
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            if (!marker.empty()) std::ofstream(marker) << "released";
        } else if (mode == "lock") {
            std::printf("waiting\n");
            std::fflush(stdout);
            mutex.lock();
            std::printf("marker=%d pathLocked=%d\n", !marker.empty() && access(marker.c_str(), F_OK) == 0 ? 1 : 0,
                        pathLocked(mutex.getLockFilePath()) ? 1 : 0);
        } else if (mode == "try") {
            const bool got = mutex.tryLock();
            std::printf("%s held=%d\n", got ? "true" : "false", mutex.isHeldByCurrentThread() ? 1 : 0);
            std::fflush(stdout);
            std::printf("later=%d\n", otherThreadGetsLock(mutex, 2000) ? 1 : 0);
        } else if (mode == "twice") {
            mutex.lock();
            mutex.lock();
            mutex.unlock();
            std::printf("held=%d free=%d\n", mutex.isHeldByCurrentThread() ? 1 : 0,
                        otherThreadGetsLock(mutex, 1) ? 1 : 0);
        } else if (mode == "create") {
            mutex.lock();
            struct stat status;
            if (stat(mutex.getLockFilePath().c_str(), &status) != 0) return 3;
            std::printf("mode=%o\n", status.st_mode & 0777);
        } else {
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
