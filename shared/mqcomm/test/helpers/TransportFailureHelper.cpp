// Makes the client transport fail to create its queue: socket() fails as it
// does when no descriptor is left (EMFILE). The descriptors are not really
// taken: the sanitizers' own checks need free ones. Prints each log line as
// "<level>:<text>", then "maxrss-1000 <KiB>" and "maxrss-10000 <KiB>" after
// that many failures, and "failures-after-success <count>" once sockets can be
// made again.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "mqcomm/ClientMessageQueueTransport.h"
#include "mqcomm/MQException.h"
#include "testsupport/PrintingLog.h"
#include "util/Log.h"

namespace {

std::atomic<bool> descriptorsExhausted{false};

}  // namespace

// Takes the place of the C library's socket() in this program (and of a
// sanitizer's interceptor, which it then calls).
extern "C" int socket(int domain, int type, int protocol) {
    if (descriptorsExhausted.load()) {
        errno = EMFILE;
        return -1;
    }
    using Socket = int (*)(int, int, int);
    static const Socket next = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
    return next(domain, type, protocol);
}

namespace {

long maxResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::PrintingLog log(util::Log::LOG_INFO);
    mqcomm::ClientMessageQueueTransport transport(&log, "/tmp/kestrova-no-host-agent/discovery_entry_point", 2, nullptr,
                                                  5000);
    descriptorsExhausted = true;
    const char payload[] = "message";
    auto fail = [&]() {
        try {
            transport.send(reinterpret_cast<const uint8_t*>(payload), sizeof payload);
            return false;
        } catch (const mqcomm::MQException&) {
            return true;
        }
    };
    for (int i = 1; i <= 10000; ++i) {
        if (!fail()) {
            std::printf("unexpected success %d\n", i);
            return 1;
        }
        if (i == 1000) std::printf("maxrss-1000 %ld\n", maxResidentKiB());
    }
    std::printf("maxrss-10000 %ld\n", maxResidentKiB());
    descriptorsExhausted = false;
    if (fail()) return 1;
    std::printf("failures-after-success %u\n", transport.getFailureCount());
    return 0;
}
