/*
 * Feeds hand-made stack samples into an autosensor attachment, writes it for a method node and
 * reads the result back with the generated protobuf classes. sample() builds a stack, add() hands
 * it over as the engine would, and write() runs one encoding turn and returns the decoded message.
 * The tests follow a sample from there: frames shared with the previous stack are left out, sample
 * states become wait and sync time, and writing empties the list but not the running count. That
 * count also limits what later adds and merges may take.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorrelationFixture.h"
#include "correlation/AttachmentPool.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/attachments/AutosensorAttachment.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/AssertionErrorException.h"

namespace {

using correlation::AttachmentValue;
using correlation::AutosensorAttachment;
using correlation::AutosensorSample;
using correlation::Node;

// The Node.js agent's form: line numbers on.
class LineNumberedAutosensor : public AutosensorAttachment {
public:
    LineNumberedAutosensor() { setLineNumbersEnabled(true); }
};

// The sampled stacks must contain this method to belong to the node. In the stacks below it stands
// last, behind the frames it called.
const correlation::MethodId NODE_METHOD = 3;

std::unique_ptr<AutosensorSample> sample(std::vector<uint64_t> methods, int32_t state = 0, int32_t contention = -1) {
    std::unique_ptr<AutosensorSample> made(new AutosensorSample());
    int32_t line = 10;
    for (uint64_t method : methods) made->frames.push_back({method, line++});
    made->state = state;
    made->contentionObjectId = contention;
    return made;
}

// The attachment takes over the sample. The changed mark is set by the caller, because a
// successful setField leaves that to the engine.
void add(AutosensorAttachment& attachment, std::unique_ptr<AutosensorSample> made) {
    attachment.setField(0, AttachmentValue::object(std::move(made)));
    attachment.setChanged(true);
}

// An ended method node: 1000000 ns, 100000 ns of CPU.
struct EndedNode {
    EndedNode() {
        node.setType(Node::Method);
        node.setMethodId(NODE_METHOD);
        // The first number is the total from which the wait and sync shares are computed;
        // setExited then marks the node as ended, without which no times are written.
        node.addTimes(1000000, 100000);
        node.setExited(true);
    }
    Node node;
};

protocols::messages::NodeMessage write(correlationtest::Engine& engine, AutosensorAttachment& attachment, Node& node,
                                       bool finished) {
    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder message(output);
    correlation::NodeMessageEncoder context{engine.engine.get(), nullptr, &node, &message, finished, nullptr};
    protocols::messages::NodeMessage decoded;
    // Without content the returned message is empty, so callers see unset fields and not an error.
    if (!attachment.hasContent(context)) return decoded;
    attachment.fillProtostream(context);
    attachment.setChanged(false);
    EXPECT_TRUE(message.isActive());
    const std::vector<uint8_t> bytes = output.toMessage();
    EXPECT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return decoded;
}

TEST(AutosensorAttachment, sendsOnlyTheFramesNotSharedWithThePreviousSample) {
    correlationtest::Engine engine;
    EndedNode ended;
    LineNumberedAutosensor attachment;
    add(attachment, sample({1, 2, NODE_METHOD}));
    // The sample does not contain method 3, so it yields no event, although getSampleCount() still
    // counts it: three samples, two events.
    add(attachment, sample({4, 2, NODE_METHOD}));
    // Not taken inside this node: dropped.
    add(attachment, sample({5, 6}));
    const protocols::messages::NodeMessage node = write(engine, attachment, ended.node, true);
    ASSERT_EQ(2, node.autosensor().events_size()) << node.ShortDebugString();
    EXPECT_EQ(
        "commonFrameCount: 0 state: 0 newFrameIds: 1 newFrameIds: 2 newFrameIds: 3 newFrameLines: 10 "
        "newFrameLines: 11 newFrameLines: 12",
        node.autosensor().events(0).ShortDebugString());
    // The frames keep their lines, so [d,b,c] shares b and c (lines 11 and 12) with [a,b,c].
    EXPECT_EQ("commonFrameCount: 2 state: 0 newFrameIds: 4 newFrameLines: 10",
              node.autosensor().events(1).ShortDebugString());
    EXPECT_FALSE(node.has_waittime() || node.has_synctime());
    // Writing uses up the listed samples while the total stays at 3. The acceptance limit works on
    // that total, as the merge tests below show.
    EXPECT_EQ(0u, attachment.getListedSampleCount());
    EXPECT_EQ(3, attachment.getSampleCount());

    // The samples are gone: an ended node still writes, with no field 25.
    const protocols::messages::NodeMessage again = write(engine, attachment, ended.node, true);
    EXPECT_FALSE(again.has_autosensor());
}

TEST(AutosensorAttachment, splitsTheNodeTimeIntoWaitAndSyncTime) {
    correlationtest::Engine engine;
    EndedNode ended;
    AutosensorAttachment attachment;
    // Four of ten samples are in state 2 (waiting) and two in state 1 (synchronizing). Of 1000000
    // ns that gives 400000 and 200000; the message carries them divided by 1000, as 400 and 200,
    // while the node keeps nanoseconds.
    for (int32_t state : {2, 2, 2, 2, 1, 1, 0, 0, 0, 0}) add(attachment, sample({NODE_METHOD}, state));
    const protocols::messages::NodeMessage node = write(engine, attachment, ended.node, true);
    EXPECT_EQ(400, node.waittime());
    EXPECT_EQ(200, node.synctime());
    EXPECT_EQ(400000, ended.node.getWaitTime());
    EXPECT_EQ(200000, ended.node.getSyncTime());
    // Equal consecutive stacks travel as one frame count.
    ASSERT_EQ(10, node.autosensor().events_size());
    EXPECT_EQ(1u, node.autosensor().events(9).commonframecount());

    // A node that has not ended: no times, the samples still go out.
    AutosensorAttachment running;
    // The single sample is in the waiting state, so a missing wait time can only come from the
    // node still being open.
    add(running, sample({NODE_METHOD}, 2));
    Node open;
    open.setType(Node::Method);
    open.setMethodId(NODE_METHOD);
    const protocols::messages::NodeMessage partial = write(engine, running, open, false);
    EXPECT_FALSE(partial.has_waittime());
    EXPECT_EQ(1, partial.autosensor().events_size());
}

TEST(AutosensorAttachment, writesEachContentionObjectOnceAndRepeatsAsShortEvents) {
    correlationtest::Engine engine;
    EndedNode ended;
    AutosensorAttachment attachment;
    add(attachment, sample({NODE_METHOD}, 1, 7));
    std::unique_ptr<AutosensorSample> repeated = sample({NODE_METHOD}, 1, 7);
    // One sample standing for three occurrences. With the first sample that makes 1 + 3 = 4
    // events: the first of the three names the contention object, the other two carry just frame
    // count and state.
    repeated->repeatCount = 3;
    add(attachment, std::move(repeated));
    const protocols::messages::NodeMessage node = write(engine, attachment, ended.node, true);
    // Both samples name object 7, yet it is listed once.
    ASSERT_EQ(1, node.autosensor().contentions_size());
    EXPECT_EQ(7u, node.autosensor().contentions(0).contentionobjectid());
    ASSERT_EQ(4, node.autosensor().events_size());
    EXPECT_EQ(7, node.autosensor().events(1).contentionobjectid());
    EXPECT_EQ("commonFrameCount: 1 state: 1", node.autosensor().events(2).ShortDebugString());
    EXPECT_EQ("commonFrameCount: 1 state: 1", node.autosensor().events(3).ShortDebugString());
}

TEST(AutosensorAttachment, acceptsAtMost1023SamplesAlsoWhenMerging) {
    AutosensorAttachment full;
    for (int i = 0; i < 1023; ++i) add(full, sample({NODE_METHOD}));
    // Kept in a variable so that ownership can be checked afterwards: setField does not throw at
    // the limit, it leaves the sample with the caller.
    AttachmentValue late = AttachmentValue::object(sample({NODE_METHOD}));
    full.setField(0, late);
    EXPECT_EQ(1023, full.getSampleCount());
    EXPECT_NE(nullptr, late.getObject()) << "the 1024th sample is not taken";

    AutosensorAttachment source;
    for (int i = 0; i < 100; ++i) add(source, sample({NODE_METHOD}, 2));
    AutosensorAttachment target;
    for (int i = 0; i < 1000; ++i) add(target, sample({NODE_METHOD}));
    // Room is left for 1023 - 1000 = 23 samples. The source samples are all in state 2 and the
    // target's in state 0, so a wait count of 23 shows that the state counters follow only the
    // samples really taken.
    target.mergeSampleData(&source);
    EXPECT_EQ(1023, target.getSampleCount());
    EXPECT_EQ(1023u, target.getListedSampleCount());
    EXPECT_EQ(23, target.getWaitSampleCount());
    EXPECT_EQ(100u, source.getListedSampleCount()) << "the source is not changed";
    EXPECT_THROW(target.mergeSampleData(nullptr), util::AssertionErrorException);
}

TEST(AutosensorAttachment, mergeAfterAWriteAppendsBehindWhatTheListHolds) {
    correlationtest::Engine engine;
    EndedNode ended;
    AutosensorAttachment target;
    for (int i = 0; i < 1000; ++i) add(target, sample({NODE_METHOD}));
    // The write empties the list but leaves the count at 1000. The merge of 50 can therefore take
    // only 23, and those 23 are all the list holds afterwards.
    write(engine, target, ended.node, true);
    AutosensorAttachment source;
    for (int i = 0; i < 50; ++i) add(source, sample({NODE_METHOD}));
    target.mergeSampleData(&source);
    EXPECT_EQ(1023, target.getSampleCount());
    EXPECT_EQ(23u, target.getListedSampleCount());
}

TEST(AutosensorAttachment, refusesEverythingButAnAgentMadeSample) {
    AutosensorAttachment attachment;
    // An integer that looks like an address must be refused by its kind, never treated as a
    // pointer to a sample.
    EXPECT_THROW(attachment.setField(0, AttachmentValue::integer(0x7fff12345678)), std::invalid_argument);
    EXPECT_THROW(attachment.setField(1, AttachmentValue::object(sample({1}))), std::invalid_argument);
    // An object of another class has the right value kind but the wrong type, so the check has to
    // look at the type of the object itself.
    class OtherObject : public correlation::AttachmentObject {};
    EXPECT_THROW(attachment.setField(
                     0, AttachmentValue::object(std::unique_ptr<correlation::AttachmentObject>(new OtherObject()))),
                 std::invalid_argument);
    EXPECT_EQ(0, attachment.getSampleCount());
    // The same kind obtained through the pool's factory by its id 2, whose field 0 goes by its
    // number.
    std::unique_ptr<correlation::Attachment> pooled(correlation::AttachmentPool::create(2));
    EXPECT_STREQ("AutosensorAttachment", pooled->getName());
    EXPECT_EQ("0", pooled->getFieldName(0));
}

}  // namespace
