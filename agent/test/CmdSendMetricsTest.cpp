// The process-metrics command: what a worker measures of itself, the 28-byte
// body, and what the companion hands its metrics contributor.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMetricsContributor.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "testsupport/RecordingWorkerSender.h"
#include "util/OsApi.h"

namespace {

using agent::multiprocess::CmdSendMetrics;

// Keeps the calls in arrival order as pid and nanosecond pairs, so the test can compare both the
// values and the number of calls.
class RecordingContributor : public agent::multiprocess::IMetricsContributor {
public:
    void contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) override {
        contributions.emplace_back(processId, cpuTimeNanos);
    }
    std::vector<std::pair<std::int32_t, std::uint64_t>> contributions;
};

// Adds user and system time as getrusage reports them, each converted from seconds and
// microseconds: 2 s and 5 us become 2000005000 ns. The widening casts come before the
// multiplication so that it is done in 64 bits.
std::uint64_t processCpuNanos() {
    rusage usage{};
    EXPECT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    auto nanos = [](const timeval& time) {
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000 + static_cast<std::uint64_t>(time.tv_usec) * 1000;
    };
    return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

// Copies the value out with memcpy because the 64-bit fields sit at offsets 4, 12 and 20, which
// are not multiples of 8. The caller must keep offset plus sizeof(T) within the body; nothing
// checks it here.
template <class T>
T field(const std::vector<apr_byte_t>& body, std::size_t offset) {
    T value;
    std::memcpy(&value, body.data() + offset, sizeof(T));
    return value;
}

TEST(CmdSendMetricsTest, aWorkerSendsItsPidAndCpuTimesAndTheCompanionContributesTheirSum) {
    CmdSendMetrics::Event event;
    event.reset();
    EXPECT_EQ(event.toString(), "4: { pid: -1, cpuUser: 0, cpuSys: 0, memUsed: 0 }");
    // Without an OS interface only the pid is known.
    event.collect(boost::shared_ptr<util::OsApi>());
    EXPECT_EQ(event.getPid(), ::getpid());
    EXPECT_EQ(event.getCpuUser() + event.getCpuSys(), 0u);

    // Some CPU time of this process, so the times are not 0.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    // Being volatile keeps the compiler from dropping the additions, so the loop really uses CPU
    // time for its 30 ms.
    volatile std::uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    // The process's CPU time only grows, so a reading on either side of collect() gives bounds for
    // the sum it stored, without an exact value having to be known.
    const std::uint64_t before = processCpuNanos();
    event.collect(util::OsApi::create());
    const std::uint64_t after = processCpuNanos();
    EXPECT_GE(event.getCpuUser() + event.getCpuSys(), before);
    EXPECT_LE(event.getCpuUser() + event.getCpuSys(), after);
    EXPECT_GT(event.getCpuUser(), 0u);

    testsupport::RecordingWorkerSender sender;
    ASSERT_TRUE(event.send(&sender));
    EXPECT_EQ(sender.commandIds, std::vector<std::int32_t>{agent::multiprocess::commandid::SEND_METRICS});
    const std::vector<apr_byte_t> body = sender.bodies.at(0);
    // Four bytes of pid and three 64-bit values without padding: 4 + 3 * 8 = 28.
    ASSERT_EQ(body.size(), 28u);
    EXPECT_EQ(field<std::int32_t>(body, 0), ::getpid());
    EXPECT_EQ(field<std::uint64_t>(body, 4), event.getCpuUser());
    EXPECT_EQ(field<std::uint64_t>(body, 12), event.getCpuSys());
    EXPECT_EQ(field<std::uint64_t>(body, 20), 0u);
    EXPECT_EQ(event.toString(), "4: { pid: " + std::to_string(::getpid()) +
                                    ", cpuUser: " + std::to_string(event.getCpuUser()) +
                                    ", cpuSys: " + std::to_string(event.getCpuSys()) + ", memUsed: 0 }");

    CmdSendMetrics::EventReceiver receiver;
    EXPECT_EQ(receiver.getCommandId(), 4);
    // Without a contributor the values go nowhere.
    receiver.process(body.data(), body.size());
    RecordingContributor contributor;
    receiver.setMetricsContributor(&contributor);
    receiver.process(body.data(), body.size());
    // A memory figure is accepted and not passed on.
    std::vector<apr_byte_t> withMemory(body);
    const std::uint64_t memory = 123456789;
    // Offset 20 is the last field, which toString() shows as memUsed.
    std::memcpy(&withMemory[20], &memory, sizeof(memory));
    receiver.process(withMemory.data(), withMemory.size());
    // Three bodies are processed but two calls are expected, because the first one ran before the
    // contributor was set. Both pairs are equal although the last body carries a memory figure.
    const std::pair<std::int32_t, std::uint64_t> expected(::getpid(), event.getCpuUser() + event.getCpuSys());
    EXPECT_EQ(contributor.contributions, (std::vector<std::pair<std::int32_t, std::uint64_t>>{expected, expected}));

    // A body of another length is not a process-metrics command.
    std::vector<apr_byte_t> longer(body);
    longer.push_back(0);
    // One byte short and one byte long are both refused, and the count checked afterwards shows
    // that neither reached the contributor.
    EXPECT_THROW(receiver.process(body.data(), 27), agent::multiprocess::MalformedCommandException);
    EXPECT_THROW(receiver.process(longer.data(), longer.size()), agent::multiprocess::MalformedCommandException);
    EXPECT_EQ(contributor.contributions.size(), 2u);
}

}  // namespace
