// The companion's decoders of commands 1, 2 and 6 against bodies that do not
// hold what they declare: each is refused whole (no read past the frame), and
// the dispatch reports such frames in one warning per interval.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WorkerCommandTestSupport.h"
#include "agent/multiprocess/CmdAddMethod.h"
#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"
#include "agent/multiprocess/CompanionReceiverBase.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "instrumentation/core/DeployedSensors.h"
#include "instrumentation/core/MethodRegistry.h"
#include "util/IStringCache.h"

namespace {

using agent::multiprocess::MalformedCommandException;

// Copies the integer's bytes in host order. The explicit length keeps zero bytes, which would
// otherwise end the string.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
std::string u64(std::uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }
// Encodes a text as a 4-byte length, its bytes and a 2-byte CCSID; "int" takes 4 + 3 + 2 = 9
// bytes.
std::string ccsidText(const std::string& value, std::uint16_t ccsid) {
    return u32(static_cast<std::uint32_t>(value.size())) + value +
           std::string(reinterpret_cast<const char*>(&ccsid), 2);
}
// The parameter count is passed apart from the encoded parameters so that a case can declare more
// than it supplies.
std::string method(std::uint32_t parameterCount, const std::string& parameters) {
    return u64(5) + std::string("\1\0\0", 3) + ccsidText("C", 1209) + ccsidText("m", 1209) + ccsidText("", 1209) +
           ccsidText("", 0) + ccsidText("", 0) + u32(parameterCount) + parameters;
}

TEST(WorkerCommandBodiesTest, bodiesThatDoNotHoldTheirDeclaredFieldsAreRefusedWhole) {
    instrumentation::core::MethodRegistry methods;
    instrumentation::core::DeployedSensors sensors;
    agent::multiprocess::CmdAddMethod::EventReceiver addMethod(nullptr);
    addMethod.setMethodRegistry(&methods);
    agent::multiprocess::CmdRegisterInstrumentedMethod::EventReceiver registerMethod(nullptr);
    registerMethod.setDeployedSensors(&sensors);
    agent::multiprocess::CmdPutString::EventReceiver putString(nullptr);
    // Stores nothing and only counts put() calls, which is enough to tell whether a decoder passed
    // a string on.
    struct NoCache : util::IStringCache {
        void setCacheState(util::IStringCacheState*) override {}
        util::HashableString::Key put(util::HashableString::Key, std::unique_ptr<const util::HashableString>) override {
            ++puts;
            return 0;
        }
        StringPtr get(util::HashableString::Key) override { return nullptr; }
        bool contains(util::HashableString::Key) override { return false; }
        std::uint64_t size() override { return 0; }
        void addListener(std::int64_t, Listener) override {}
        void removeListener(std::int64_t) override {}
        int puts = 0;
    } cache;
    putString.setStringCache(&cache);

    // The two bytes b9 04 are CCSID 1209 in little-endian order. The extreme numbers target 32-bit
    // arithmetic: 12 + 0xffffffff wraps to 11, and 0x40000000 * 4 wraps to 0, so a bounds check
    // done that way would accept them. The method cut at 14 bytes ends inside the length of its
    // class name, which begins at byte 11.
    struct Case {
        const char* what;
        agent::multiprocess::CompanionEventReceiverBase* receiver;
        std::string body;
        bool valid;
    } cases[] = {
        {"string", &putString, u64(1) + u32(3) + "abc" + "\xb9\x04", true},
        {"string length past the end", &putString, u64(1) + u32(4) + "abc" + "\xb9\x04", false},
        {"string without CCSID", &putString, u64(1) + u32(3) + "abc", false},
        {"string with a trailing byte", &putString, u64(1) + u32(3) + "abc" + "\xb9\x04" + "x", false},
        {"string length near 2^32", &putString, u64(1) + u32(0xffffffffu) + "abc", false},
        {"empty string body", &putString, "", false},
        {"method", &addMethod, method(1, ccsidText("int", 1209)), true},
        {"method with a missing parameter", &addMethod, method(2, ccsidText("int", 1209)), false},
        {"method with a huge parameter count", &addMethod, method(0x40000000u, ""), false},
        {"method cut in its class name", &addMethod, method(0, "").substr(0, 14), false},
        {"sensors", &registerMethod, u64(7) + u32(2) + u32(1) + "a" + u32(1) + "b", true},
        {"sensor name past the end", &registerMethod, u64(7) + u32(1) + u32(9) + "a", false},
        {"sensor count past the end", &registerMethod, u64(7) + u32(3) + u32(0), false},
        {"sensor body without count", &registerMethod, u64(7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly the body's bytes, so that the sanitizers see any read beyond.
        std::vector<apr_byte_t> body(c.body.begin(), c.body.end());
        if (c.valid) {
            // The receivers are shared by all rows, so what a valid body stores stays in place
            // while the later refused ones are processed.
            EXPECT_NO_THROW(c.receiver->process(body.data(), body.size()));
        } else {
            EXPECT_THROW(c.receiver->process(body.data(), body.size()), MalformedCommandException);
        }
    }
    // One valid string and one valid method are in the table, so any higher number would mean that
    // a refused body had left something behind.
    EXPECT_EQ(cache.puts, 1);
    EXPECT_EQ(methods.getMethodCount(), 1u);
    EXPECT_FALSE(sensors.containsMethod(8));
    EXPECT_TRUE(sensors.containsMethod(7));
}

TEST(WorkerCommandBodiesTest, malformedFramesAreDroppedWithOneWarningPerInterval) {
    workertest::CapturingLog log;
    // Start and stop do nothing because the test hands its frames straight to processEvent().
    class Dispatch : public agent::multiprocess::CompanionReceiverBase {
    public:
        using CompanionReceiverBase::CompanionReceiverBase;
        void start() override {}
        void stop() override {}
    } dispatch(&log, nullptr);
    instrumentation::core::DeployedSensors sensors;
    agent::multiprocess::CmdRegisterInstrumentedMethod::EventReceiver registerMethod(nullptr);
    registerMethod.setDeployedSensors(&sensors);
    dispatch.registerReceiver(&registerMethod);
    // The leading 6 is the command number that selects the receiver. The name is declared with 9
    // bytes but has 1, and the frame has 4 + 8 + 4 + 4 + 1 = 21 bytes, the size the warning
    // reports.
    const std::string bad = u32(6) + u64(7) + u32(1) + u32(9) + "a";
    const std::string good = u32(6) + u64(8) + u32(1) + u32(1) + "a";
    for (int i = 0; i < 3; ++i) {
        // The decoder's exception does not leave processEvent(); a dropped frame shows only as
        // false, and the good frame after the loop is still handled.
        EXPECT_FALSE(dispatch.processEvent(reinterpret_cast<const apr_byte_t*>(bad.data()), bad.size()));
    }
    EXPECT_TRUE(dispatch.processEvent(reinterpret_cast<const apr_byte_t*>(good.data()), good.size()));
    EXPECT_TRUE(sensors.containsMethod(8));
    // Written at the first drop, hence the count of 1; the other two fall into the same interval
    // and add no line.
    EXPECT_EQ(log.count("CompanionReceiverBase: 1 malformed frame(s) dropped, last command 6 of 21 bytes"), 1u)
        << log.joined();
    EXPECT_EQ(log.count("malformed"), 1u) << log.joined();
}

}  // namespace
