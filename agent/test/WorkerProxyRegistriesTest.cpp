// The worker's method-registry and deployed-sensors proxies: each method id
// goes to the companion once (commands 1 and 6), and the companion's
// receivers fill real registries with exactly what the worker described.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <set>
#include <string>
#include <vector>

#include "WorkerCommandTestSupport.h"
#include "agent/multiprocess/CmdAddMethod.h"
#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerProxyDeployedSensors.h"
#include "agent/multiprocess/WorkerProxyMethodRegistry.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "instrumentation/core/DeployedSensors.h"
#include "instrumentation/core/MethodRegistry.h"

namespace {

using instrumentation::core::MethodDescriptor;
using util::EncodedString;

// A method with every field its own, as a sensor would describe it.
class FullDescriptor : public MethodDescriptor {
public:
    FullDescriptor(std::uint64_t id, std::vector<EncodedString> parameters, EncodedString fileName)
        : id_(id), parameters_(std::move(parameters)), fileName_(std::move(fileName)) {
        // The base path is an inherited member, so it cannot be set in the initializer list.
        basePath_ = EncodedString("", 1208);
    }
    std::uint64_t getMethodId() const override { return id_; }
    const EncodedString& getClassName() const override { return className_; }
    const EncodedString& getMethodName() const override { return methodName_; }
    const EncodedString& getFileName() const override { return fileName_; }
    bool hasNoReturnValue() const override { return false; }
    // An empty type with a CCSID of its own, while hasNoReturnValue is false: the companion must
    // keep "empty" and "none" apart, and keep the CCSID of an empty text.
    EncodedString getReturnType() const override { return EncodedString("", 37); }
    bool hasNoParameters() const override { return parameters_.empty(); }
    bool isAgentMethod() const override { return true; }
    // Assigns instead of appending, so whatever the caller's vector held is replaced.
    void getParameterTypes(std::vector<EncodedString>& types) const override { types = parameters_; }

private:
    std::uint64_t id_;
    std::vector<EncodedString> parameters_;
    EncodedString fileName_;
    EncodedString className_{"Klass", 1209};
    EncodedString methodName_{"run", 1209};
};

class WorkerProxyRegistriesTest : public ::testing::Test {
protected:
    // Only the sender is connected here. The proxies have no queue until attach(), which lets
    // tests check what happens before the worker is set up.
    WorkerProxyRegistriesTest() : methods_(&handler_), sensors_(&handler_) { queue_.setSender(&sender_); }
    void attach() {
        methods_.setCommandQueue(&queue_);
        sensors_.setCommandQueue(&queue_);
    }
    // Flushes the queue into the companion's receivers; the command ids written.
    std::vector<std::int32_t> deliver() {
        // Plays the companion: each frame goes to the receiver whose command id matches, which
        // fills the companion's registry or sensors. Frames written by an earlier flush are still
        // in the sender and are delivered too.
        queue_.flush();
        std::vector<std::int32_t> ids;
        agent::multiprocess::CmdAddMethod::EventReceiver addMethod(&handler_);
        addMethod.setMethodRegistry(&companionMethods_);
        agent::multiprocess::CmdRegisterInstrumentedMethod::EventReceiver registerMethod(&handler_);
        registerMethod.setDeployedSensors(&companionSensors_);
        for (const workertest::Frame& frame : sender_.frames) {
            ids.push_back(frame.commandId);
            if (frame.commandId == addMethod.getCommandId()) addMethod.process(frame.body.data(), frame.body.size());
            if (frame.commandId == registerMethod.getCommandId()) {
                registerMethod.process(frame.body.data(), frame.body.size());
            }
        }
        // Without this a second call would deliver the same frames again.
        sender_.frames.clear();
        return ids;
    }

    workertest::TestHandler handler_;
    workertest::CapturingSender sender_;
    agent::multiprocess::WorkerEventQueue queue_;
    agent::multiprocess::WorkerProxyMethodRegistry methods_;
    agent::multiprocess::WorkerProxyDeployedSensors sensors_;
    instrumentation::core::MethodRegistry companionMethods_;
    instrumentation::core::DeployedSensors companionSensors_;
};

TEST_F(WorkerProxyRegistriesTest, aMethodTravelsOnceWithEveryTextAndCcsidAsTheWorkerGaveThem) {
    int heard = 0;
    // The listener is there to show that it is not called: heard must still be 0 after the
    // additions below.
    methods_.addListener(1, [&heard](boost::shared_ptr<MethodDescriptor>) { ++heard; });
    auto described = boost::make_shared<FullDescriptor>(
        0x1122334455667788ULL, std::vector<EncodedString>{EncodedString("int", 1209), EncodedString("", 500)},
        EncodedString("", 1208));
    // Before the worker is set up nothing is kept.
    methods_.addMethod(described);
    // Had the id been remembered here, the addition after attach() would be taken for a repeat and
    // never sent.
    EXPECT_FALSE(methods_.containsMethod(described->getMethodId()));
    attach();
    methods_.addMethod(described);
    // Another descriptor under a forwarded id is not sent again.
    methods_.addMethod(
        boost::make_shared<instrumentation::core::DefaultMethodDesciptor>("other", 1209, described->getMethodId()));
    // No parameter types: a count of 0.
    methods_.addMethod(
        boost::make_shared<FullDescriptor>(9, std::vector<EncodedString>{}, EncodedString("f.js", 1209)));
    // Four additions give two frames: the one before attach() and the repeated id leave none.
    EXPECT_EQ(deliver(), (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(methods_.getMethodCount(), 2u);
    // Compares the pointers, so the first descriptor must still be the one held and not "other",
    // which came later under the same id.
    EXPECT_EQ(methods_.getMethod(described->getMethodId()), described);

    ASSERT_EQ(companionMethods_.getMethodCount(), 2u);
    boost::shared_ptr<MethodDescriptor> arrived = companionMethods_.getMethod(described->getMethodId());
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->getClassName(), EncodedString("Klass", 1209));
    EXPECT_EQ(arrived->getMethodName(), EncodedString("run", 1209));
    EXPECT_EQ(arrived->getFileName(), EncodedString("", 1208));
    EXPECT_EQ(arrived->getBasePath(), EncodedString("", 1208));
    EXPECT_EQ(arrived->getReturnType(), EncodedString("", 37));
    EXPECT_FALSE(arrived->hasNoReturnValue());
    EXPECT_FALSE(arrived->hasNoParameters());
    EXPECT_TRUE(arrived->isAgentMethod());
    // Starts with a leftover entry, to show that the arrived descriptor replaces the contents of
    // the vector.
    std::vector<EncodedString> parameters{EncodedString("stale", 1)};
    arrived->getParameterTypes(parameters);
    EXPECT_EQ(parameters, (std::vector<EncodedString>{EncodedString("int", 1209), EncodedString("", 500)}));
    boost::shared_ptr<MethodDescriptor> bare = companionMethods_.getMethod(9);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->hasNoParameters());
    // The vector still holds the two types read above, so a method without parameters has to empty
    // it, not just leave it alone.
    bare->getParameterTypes(parameters);
    EXPECT_TRUE(parameters.empty());
}

TEST_F(WorkerProxyRegistriesTest, aRefusedMethodStaysUnknownAndIsForwardedAtItsNextAddition) {
    attach();
    sender_.refusing = true;
    // Fills the queue without a flush, one command per id, so that the next method is refused.
    for (std::uint64_t id = 1; id <= agent::multiprocess::WorkerEventQueue::CAPACITY; ++id) {
        methods_.addMethod(boost::make_shared<instrumentation::core::DefaultMethodDesciptor>("m", 1209, id));
    }
    auto late = boost::make_shared<instrumentation::core::DefaultMethodDesciptor>("late", 1209, 0xabcdef00ULL);
    methods_.addMethod(late);
    // Because the refusal left the id unknown, this addition is tried and refused again. The
    // warning still appears once, with the count of the first refusal.
    methods_.addMethod(late);
    EXPECT_FALSE(methods_.containsMethod(0xabcdef00ULL));
    EXPECT_EQ(handler_.log.count("WorkerProxyMethodRegistry: failed to queue 1 CmdAddMethod(s)"), 1u)
        << handler_.log.joined();
    sender_.refusing = false;
    // Moves the waiting commands out of the incoming side, which makes room for the late method.
    queue_.flush();
    methods_.addMethod(late);
    EXPECT_TRUE(methods_.containsMethod(0xabcdef00ULL));
}

TEST_F(WorkerProxyRegistriesTest, sensorNamesArriveAscendingOnceAndAnEmptySetAsOneEmptyName) {
    // Without a queue this is dropped and id 1 stays unknown, so the registration after attach()
    // is still sent.
    sensors_.registerInstrumentedMethod(1, {"ignored"});
    attach();
    sensors_.registerInstrumentedMethod(1, {"zeta", "alpha", "Mid"});
    // Id 1 is known by now, so its new name is neither sent nor merged with the first three.
    sensors_.registerInstrumentedMethod(1, {"other"});
    sensors_.registerInstrumentedMethod(2, {});
    EXPECT_TRUE(sensors_.containsMethod(1));
    EXPECT_TRUE(sensors_.containsMethod(2));
    // Flushes directly instead of calling deliver(), which would clear the frames before their
    // bytes can be checked.
    queue_.flush();
    ASSERT_EQ(sender_.frames.size(), 2u);
    // id, count 3, then "Mid", "alpha", "zeta" (byte-wise ascending).
    const std::vector<apr_byte_t>& body = sender_.frames[0].body;
    // 8 bytes of id and 4 of count, then a 4-byte length before each name: 12 + 12 + 12 = 36.
    ASSERT_EQ(body.size(), 12u + 3 * 4 + 3 + 5 + 4);
    // The first text starts after the 12-byte head and its own length, at 16. The next starts at
    // 16 + 3 + 4 = 23. "Mid" leads because upper-case letters sort before lower-case ones in byte
    // order.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()) + 16, 3), "Mid");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()) + 23, 5), "alpha");
    // The 12-byte head and one length of 0 make 16; a set sent with no names at all would take
    // only 12.
    EXPECT_EQ(sender_.frames[1].body.size(), 16u);
    // The flush inside finds nothing new, so these are the two frames written above. The body
    // reference must not be used after this call, which clears them.
    EXPECT_EQ(deliver(), (std::vector<std::int32_t>{6, 6}));
    EXPECT_TRUE(companionSensors_.containsMethod(1));
    EXPECT_TRUE(companionSensors_.containsMethod(2));
}

}  // namespace
