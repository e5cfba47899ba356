// Two workers forked from a master with multi-process handling burn
// different amounts of CPU and then idle; their companion records every CPU
// time a worker reported. Once a report from an idle worker arrived, the
// master reads the worker's /proc/<pid>/stat. Prints per worker:
// "worker=<i> reportedNs=.. procNs=.. tickNs=.. burnNs=.. reports=.. minGapMs=..";
// exit 0 when the helper got that far.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../PathAgentTestSupport.h"
#include "agent/AgentSettings.h"
#include "agent/multiprocess/CompanionProcess.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "testsupport/ForkHelpers.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Where the companion appends "<pid> <cpu ns> <steady ms>" per report; set
// before the companion is forked.
std::string reportsPath;

std::int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class MetricsClusterAgent : public pathagenttest::TestPathAgent {
public:
    explicit MetricsClusterAgent(const agent::AgentSettings& settings)
        : pathagenttest::TestPathAgent("http://127.0.0.1:1", settings) {}
    void contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) override {
        pathagenttest::TestPathAgent::contribute(processId, cpuTimeNanos);
        pathagenttest::appendToFile(reportsPath, std::to_string(processId) + " " + std::to_string(cpuTimeNanos) + " " +
                                                     std::to_string(steadyMillis()) + "\n");
    }
};

struct Report {
    std::uint64_t cpu;
    std::int64_t arrival;
};

std::vector<Report> reportsOf(pid_t worker) {
    std::vector<Report> reports;
    std::ifstream in(reportsPath);
    long pid = 0;
    Report report{};
    while (in >> pid >> report.cpu >> report.arrival) {
        if (pid == worker) reports.push_back(report);
    }
    return reports;
}

// utime + stime of the process in nanoseconds; 0 when unreadable.
std::uint64_t procCpuNanos(pid_t pid) {
    const std::string stat = pathagenttest::readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    std::uint64_t ticks = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int number = 3; number <= 15 && (fields >> field); ++number) {
        if (number >= 14) ticks += std::stoull(field);
    }
    return ticks * static_cast<std::uint64_t>(1000000000 / ::sysconf(_SC_CLK_TCK));
}

void burn(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    volatile std::uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
}

}  // namespace

int main() {
    testsupport::ScratchDirectory scratch("kestrova-worker-metrics");
    reportsPath = scratch.path() + "/reports";
    agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
    settings.installForkHandlers = true;
    settings.multiProcess = true;
    settings.workerProcessMetrics = true;
    auto clusterAgent = std::make_unique<MetricsClusterAgent>(settings);
    static_cast<void>(clusterAgent->initialize());
    clusterAgent->terminateIfRequested();
    agent::multiprocess::MultiProcessHandler* handler = clusterAgent->getConcreteMultiProcessHandler();
    if (!handler->waitForCompanionInitialization(30000)) return 2;
    std::fflush(stdout);

    const std::chrono::milliseconds burns[2] = {std::chrono::milliseconds(800), std::chrono::milliseconds(200)};
    for (int index = 0; index < 2; ++index) {
        int idle[2];
        if (::pipe(idle) != 0) return 3;
        const pid_t worker = testsupport::forkChild([&clusterAgent, &burns, index, &idle] {
            ::close(idle[0]);
            // The first path start starts the worker's sub-path sender and its polling.
            pathagenttest::traceOnePath(clusterAgent->requireCorrelation());
            burn(burns[index]);
            const char done = 1;
            static_cast<void>(::write(idle[1], &done, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            return 0;
        });
        ::close(idle[1]);
        char done = 0;
        if (worker < 0 || ::read(idle[0], &done, 1) != 1) return 4;
        ::close(idle[0]);
        const std::int64_t idleSince = steadyMillis();
        // The first report made while the worker idles, then /proc at once.
        std::uint64_t reported = 0;
        std::uint64_t proc = 0;
        const std::int64_t deadline = idleSince + 5000;
        while (steadyMillis() < deadline && reported == 0) {
            for (const Report& report : reportsOf(worker)) {
                if (report.arrival > idleSince + 20) {
                    reported = report.cpu;
                    proc = procCpuNanos(worker);
                    break;
                }
            }
            if (reported == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        static_cast<void>(testsupport::waitForChild(worker, std::chrono::seconds(30)));
        const std::vector<Report> reports = reportsOf(worker);
        std::int64_t minGap = -1;
        for (std::size_t at = 1; at < reports.size(); ++at) {
            const std::int64_t gap = reports[at].arrival - reports[at - 1].arrival;
            if (minGap < 0 || gap < minGap) minGap = gap;
        }
        std::printf("worker=%d reportedNs=%" PRIu64 " procNs=%" PRIu64 " tickNs=%" PRIu64 " burnNs=%" PRIu64
                    " reports=%zu minGapMs=%" PRId64 "\n",
                    index, reported, proc, static_cast<std::uint64_t>(1000000000 / ::sysconf(_SC_CLK_TCK)),
                    static_cast<std::uint64_t>(burns[index].count()) * 1000000, reports.size(), minGap);
        std::fflush(stdout);
    }

    const pid_t companion = handler->getCompanion()->getCompanionPid();
    clusterAgent.reset();
    return pathagenttest::companionEnded(companion, std::chrono::seconds(30)) ? 0 : 5;
}
