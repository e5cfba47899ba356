/*
 * Exercises the CPU and call accounting for threads, named scopes and the whole process, mostly
 * through the text that consumption::dump writes. Threads register with a shared Handler through
 * ThreadScope::create, count iterations with update and end with finish, while scopes count calls
 * on the measurement that getScope returns. The flag selfMonitoringConsumptionLevel turns
 * measuring on, and each fixture starts without setting it. A dump has two heading lines, then the
 * listed scopes and threads, then the process row, so the expected line counts follow from what
 * was registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <apr_general.h>
#include <boost/functional/hash.hpp>
#include <boost/make_shared.hpp>

#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/consumption/StreamDumpVisitor.h"
#include "util/consumption/ThreadScope.h"

namespace consumption = util::consumption;

namespace {

// A final newline yields no extra empty entry, so the size of the result is the number of lines
// written.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A handler over a standard-timer provider and its own flag registry.
class ConsumptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        apr_initialize();
        provider_.reset(new util::TimeProvider(nullptr, nullptr));
        // Without a fine POSIX clock the standard timer serves the tests as well.
        static_cast<void>(provider_->initialize(util::TimeProvider::TIMER_POSIX, -1, 0));
        handler_ = boost::make_shared<consumption::Handler>(provider_.get(), &flags_, util::OsApi::create());
    }
    void TearDown() override {
        // The handler goes first, while APR is still up and the provider and flag registry it was
        // given by address still exist.
        handler_.reset();
        apr_terminate();
    }
    void setLevel(int level) { flags_.setIntFlag("selfMonitoringConsumptionLevel", level, false); }
    std::string dumpText() {
        std::ostringstream out;
        consumption::dump(out, *handler_);
        return out.str();
    }

    util::FlagRegistry flags_;
    std::unique_ptr<util::TimeProvider> provider_;
    boost::shared_ptr<consumption::Handler> handler_;
};

}  // namespace

TEST_F(ConsumptionTest, headerColumnsAndTheProcessRowWhileMeasurementIsOff) {
    const std::string header = consumption::StreamDumpVisitor::header();
    EXPECT_EQ(160u, header.size());
    // The offsets match the rows: a five-character number field puts the type at 5, and an
    // eight-character type field puts the label at 13, as in "  1. Process Process".
    const std::pair<const char*, size_t> columns[] = {{"Type", 5},
                                                      {"Label", 13},
                                                      {"CPU User [sec]", 67},
                                                      {"CPU System [sec]", 84},
                                                      {"CPU Total [sec]", 104},
                                                      {"Callcount", 124},
                                                      {"Total[ns]/call", 135},
                                                      {"Real[sec]", 151}};
    for (const auto& column : columns) EXPECT_EQ(column.second, header.find(column.first)) << column.first;

    // A thread registered while measuring is off gets no row, so title, header and process make 3
    // lines.
    consumption::ThreadScope* scope = nullptr;
    consumption::ThreadScope::create(scope, handler_, "asyncsender");
    const std::vector<std::string> lines = linesOf(dumpText());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Self Monitoring CPU Metrics:", lines[0]);
    EXPECT_EQ(header, lines[1]);
    EXPECT_EQ(0u, lines[2].find("  1. Process Process  "));
    EXPECT_NE(std::string::npos, lines[2].find("%)"));
    // The pointer is passed by reference, and finish sets it to null for the caller.
    consumption::ThreadScope::finish(scope);
    EXPECT_EQ(nullptr, scope);
}

TEST_F(ConsumptionTest, threadsAreListedWithIterationsCpuAndRealTime) {
    consumption::ThreadScope* early = nullptr;
    consumption::ThreadScope::create(early, handler_, "requesthandler");  // registered while off
    setLevel(1);
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        consumption::ThreadScope* scope = nullptr;
        consumption::ThreadScope::create(scope, handler_, "subpathsender");
        for (int i = 0; i < 5; ++i) consumption::ThreadScope::update(scope);
        // The volatile variable keeps the compiler from dropping the loop, so the thread really
        // spends CPU time.
        volatile uint64_t sink = 0;
        for (int i = 0; i < 20000000; ++i) sink = sink + static_cast<uint64_t>(i);
        ready = true;
        // The worker stays registered until the main thread has its dump, so that dump shows a
        // running thread.
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        consumption::ThreadScope::finish(scope);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This sleep guarantees the lower bound checked below: 20 ms are 20000000 ns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> lines = linesOf(dumpText());
    stop = true;
    worker.join();
    // Two headings, two threads and the process make 5. The ids follow the order of registration,
    // so the early thread is 0x0 although it registered while measuring was off.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(0u, lines[2].find("  1. Thread  [0x0] requesthandler"));
    // No iterations: the per-call column reads "-- " right-aligned.
    EXPECT_NE(std::string::npos, lines[2].find("             0             -- "));
    EXPECT_EQ(0u, lines[3].find("  2. Thread  [0x1] subpathsender"));
    EXPECT_NE(std::string::npos, lines[3].find("             5"));
    EXPECT_EQ(0u, lines[4].find("  3. Process Process"));

    // The early thread's real time counts from its registration.
    const consumption::Measurement early1 = consumption::ThreadScope::sample(early);
    EXPECT_GT(early1.realTime, 20000000u);
    EXPECT_GT(early1.userCpu, 0u);

    // The finished worker keeps its final values.
    const std::vector<std::string> after = linesOf(dumpText());
    ASSERT_EQ(5u, after.size());
    EXPECT_NE(std::string::npos, after[3].find("             5"));
    consumption::ThreadScope::finish(early);
}

// Both scopes end before the level is raised, so their rows appear later with zeros; nothing is
// measured after the fact. Equal labels are not merged: each scope gets an entry of its own,
// numbered one after the other.
TEST_F(ConsumptionTest, finishedWhileOffKeepsZerosAndLabelsAreNumberedAndShortened) {
    consumption::ThreadScope* first = nullptr;
    consumption::ThreadScope* second = nullptr;
    consumption::ThreadScope::create(first, handler_, "timer");
    consumption::ThreadScope::create(second, handler_, "timer");
    EXPECT_EQ(first->getEntry() + 1, second->getEntry());
    consumption::ThreadScope::update(first);
    consumption::ThreadScope::finish(first);
    consumption::ThreadScope::finish(second);
    setLevel(2);
    const std::vector<std::string> lines = linesOf(dumpText());
    ASSERT_EQ(5u, lines.size());
    for (int i : {2, 3}) {
        EXPECT_NE(std::string::npos, lines[i].find("      0.000(  0.0%)      0.000(  0.0%)      0.000(  0.0%)"));
    }

    std::ostringstream out;
    consumption::StreamDumpVisitor visitor(out);
    consumption::Descriptor thread;
    thread.kind = consumption::KIND_THREAD;
    thread.id = 0x1f;
    thread.label = std::string(48 - 7, 'a');  // "[0x1f] " makes exactly 48
    consumption::Measurement huge;
    // A percentage that multiplied this by 100 in 64-bit integers would wrap to exactly 0, since
    // 2^62 * 100 is 25 * 2^64. The row must show 100.0% instead, and no more than that.
    huge.userCpu = 1ULL << 62;
    huge.callCount = 2;
    visitor.visit(thread, huge);
    // With one character more the label has 49 and is cut at the front: "..." and its last 45
    // characters fill the 48 again.
    thread.label += "b";
    visitor.visit(thread, huge);
    const std::vector<std::string> rows = linesOf(out.str());
    // The visitor writes the title and header itself, so its first row is at index 2.
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("  1. Thread  [0x1f] " + std::string(41, 'a') + " ", rows[2].substr(0, 62));
    EXPECT_EQ("  2. Thread  ...f] " + std::string(41, 'a') + "b ", rows[3].substr(0, 62));
    EXPECT_NE(std::string::npos, rows[2].find("(100.0%)"));
    EXPECT_EQ(std::string::npos, rows[2].find("(100.1%)"));
}

// Asking for a scope twice by the same name gives the same object, but asking alone does not list
// it. Only the scope with calls gets a row, which makes 2 + 1 + 1 lines.
TEST_F(ConsumptionTest, scopesAppearOnlyWithCalls) {
    setLevel(1);
    consumption::ScopeMeasurement* quiet = consumption::getScope(handler_, "readMemoryInfo");
    consumption::ScopeMeasurement* busy = consumption::getScope(handler_, "aScope");
    EXPECT_EQ(quiet, consumption::getScope(handler_, "readMemoryInfo"));
    busy->addCall();
    busy->addCall();
    const std::vector<std::string> lines = linesOf(dumpText());
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[2].find("  1. Scope   aScope"));
    EXPECT_NE(std::string::npos,
              lines[2].find("      0.000              0.000              0.000                     2"));
    EXPECT_EQ(0u, lines[3].find("  2. Process"));

    // Without a handler, different names share one object at level 0, so the caller gets a usable
    // pointer and not null.
    consumption::ScopeMeasurement* dummy = consumption::getScope(boost::shared_ptr<consumption::Handler>(), "x");
    EXPECT_EQ(dummy, consumption::getScope(boost::shared_ptr<consumption::Handler>(), "y"));
    EXPECT_EQ(0, dummy->getLevel());
}

// The expected key is worked out here step by step: kind (1), then id (7), then the label's own
// hash. The order counts, because mix treats its two arguments differently and swapping two steps
// gives another key.
TEST(ConsumptionHashTest, descriptorHashCombinesKindIdAndLabel) {
    consumption::Descriptor descriptor;
    descriptor.label = "asyncsender";
    descriptor.id = 7;
    descriptor.kind = consumption::KIND_THREAD;
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    auto mix = [m](uint64_t seed, uint64_t k) {
        k *= m;
        k ^= k >> 47;
        k *= m;
        return (seed ^ k) * m + 0xe6546b64;
    };
    uint64_t label = 0;
    // Characters are widened as signed whatever the platform's plain char is, so a byte 0xff would
    // enter as -1, not 255.
    for (char c : descriptor.label)
        label = mix(label, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    const uint64_t expected = mix(mix(mix(0, 1), 7), label);
    EXPECT_EQ(expected, consumption::hashKey(descriptor));
    EXPECT_STREQ("Unknown", consumption::kindName(9));
}

TEST_F(ConsumptionTest, concurrentWorkersAndDumps) {
    setLevel(1);
    std::vector<std::thread> workers;
    // Lowered as the last act of each worker, so the dumps below overlap with registering,
    // updating and finishing.
    std::atomic<int> running{6};
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([this, &running, t] {
            for (int round = 0; round < 20; ++round) {
                consumption::ThreadScope* scope = nullptr;
                consumption::ThreadScope::create(scope, handler_, "worker" + std::to_string(t));
                for (int i = 0; i < 100; ++i) consumption::ThreadScope::update(scope);
                // The names repeat across rounds and workers, so several threads may look up and
                // count on the same scope at once.
                consumption::getScope(handler_, "scope" + std::to_string(round % 3))->addCall();
                consumption::ThreadScope::finish(scope);
            }
            --running;
        });
    }
    while (running > 0) dumpText();
    for (std::thread& worker : workers) worker.join();
    const std::string text = dumpText();
    // Finished threads stay listed, even under equal labels: 2 headings, scope0 to scope2, 6 * 20
    // = 120 threads and the process make 126 lines.
    EXPECT_EQ(2u + 3u + 6u * 20u + 1u, linesOf(text).size()) << text;
}
