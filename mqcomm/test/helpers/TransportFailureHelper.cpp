// Makes the client transport fail to create its queue: every descriptor is
// taken, so no socket can be made. Prints each log line as "<level>:<text>",
// then "maxrss-1000 <KiB>" and "maxrss-10000 <KiB>" after that many failures,
// and "failures-after-success <count>" once a descriptor is free again.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "mqcomm/ClientMessageQueueTransport.h"
#include "mqcomm/MQException.h"
#include "util/Log.h"

namespace {

class PrintingLog : public util::Log {
public:
    PrintingLog() : util::Log(LOG_INFO) {}
    void log(int level, const char* text) override { std::printf("%d:%s\n", level, text); }
    void vlog(int level, const char* format, va_list arguments) override {
        std::printf("%d:", level);
        std::vprintf(format, arguments);
        std::printf("\n");
    }
};

long maxResidentKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    PrintingLog log;
    mqcomm::ClientMessageQueueTransport transport(&log, "/tmp/kestrova-no-host-agent/discovery_entry_point", 2,
                                                  nullptr, 5000);
    // The first exception of a process sets the unwinder up, which needs a
    // free descriptor; here that happens before the descriptors are gone.
    try {
        throw mqcomm::MQException(mqcomm::MQException::INTERNAL, "warm-up", "");
    } catch (const mqcomm::MQException&) {
    }
    std::vector<int> taken;
    for (int descriptor = dup(0); descriptor != -1; descriptor = dup(0)) taken.push_back(descriptor);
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
    for (int descriptor : taken) close(descriptor);
    if (fail()) return 1;
    std::printf("failures-after-success %u\n", transport.getFailureCount());
    return 0;
}
