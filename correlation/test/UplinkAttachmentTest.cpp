/*
 * Tests an attachment that collects uplinks: ids are set on one open uplink, and setting FINALIZE
 * closes it and opens the next. A write sends the finalized uplinks, newest first, and drops them,
 * but leaves the open one alone. The fixture tests drive the attachment directly and compare wire
 * bytes, decoded text and log text. The last test takes it through a traced path, where the
 * attachment has to be unlocked and its node released before the path is ended and sent.
 */
#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "SubPathMessageFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/UplinkAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlation::UplinkAttachment;
using correlationtest::AttachmentWire;
using correlationtest::minusOne;
using correlationtest::set;

class UplinkAttachmentTest : public ::testing::Test {
protected:
    // Fills the open uplink without finalizing it. The arguments run agent, tag, link, which is
    // neither the order of the log text nor the order in which the fields are set here.
    void setIds(UplinkAttachment& attachment, int64_t agentId, int64_t tagId, int64_t linkId) {
        set(attachment, UplinkAttachment::LINK_ID, AttachmentValue::integer(linkId));
        set(attachment, UplinkAttachment::AGENT_ID, AttachmentValue::integer(agentId));
        set(attachment, UplinkAttachment::TAG_ID, AttachmentValue::integer(tagId));
    }
    // FINALIZE acts as a command rather than a stored value; the tests pass 0 and the open uplink
    // is closed all the same.
    void finalize(UplinkAttachment& attachment) {
        set(attachment, UplinkAttachment::FINALIZE, AttachmentValue::integer(0));
    }
    std::string log(UplinkAttachment& attachment) {
        std::ostringstream out;
        EXPECT_TRUE(attachment.toString(*engine_.engine, out));
        return out.str();
    }

    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(UplinkAttachmentTest, anUplinkFinalizedWithoutIdsSendsThreeMinusOnes) {
    UplinkAttachment attachment;
    // A new attachment already has an open uplink, with all three ids at -1.
    EXPECT_EQ("[[agentId=-1,linkId=-1,tagId=-1]]", log(attachment));
    finalize(attachment);
    // Each -1 takes 11 bytes, a tag and a ten-byte varint, so the uplink is 33 = 0x21 bytes long.
    // Its own tag and length add two, giving 35 = 0x23 for the outer message. The fields run 3, 2,
    // 1.
    const std::string uplink = minusOne(3) + minusOne(2) + minusOne(1);
    EXPECT_EQ(std::string("\xc2\x04\x23\x0a\x21", 5) + uplink, AttachmentWire::write(attachment, false));
    EXPECT_EQ("[[agentId=-1,linkId=-1,tagId=-1]]", log(attachment)) << "sent and dropped; the open one stays";
}

TEST_F(UplinkAttachmentTest, eachWriteSendsTheFinalizedUplinksOnceAndKeepsTheOpenOne) {
    UplinkAttachment attachment;
    // With nothing finalized the attachment still writes its tag and a zero length: 0xc2 0x04 is
    // 578 = 72 * 8 + 2.
    EXPECT_EQ(std::string("\xc2\x04\x00", 3), AttachmentWire::write(attachment, false)) << "empty field 72";

    // Link id 1 is overwritten by 2 before the uplink is finalized, so only 2 may show up; the
    // agent and tag ids set earlier stay.
    setIds(attachment, 7, 100, 1);
    set(attachment, UplinkAttachment::LINK_ID, AttachmentValue::integer(2));
    finalize(attachment);
    // Only the low 32 bits count.
    setIds(attachment, (int64_t{1} << 32) + 8, 200, 3);
    finalize(attachment);
    // This third uplink stays open. The log lists it first, followed by the finalized ones from
    // newest to oldest.
    setIds(attachment, 9, 300, 4);
    EXPECT_EQ("[[agentId=9,linkId=4,tagId=300][agentId=8,linkId=3,tagId=200][agentId=7,linkId=2,tagId=100]]",
              log(attachment));
    // The last finalized first; the open uplink is not sent.
    EXPECT_EQ("uplink { uplinks { agentId: 8 tagId: 200 linkId: 3 } uplinks { agentId: 7 tagId: 100 linkId: 2 } }",
              wire_.writeAndDecode(attachment, false));

    attachment.setChanged(true);
    EXPECT_EQ("uplink { }", wire_.writeAndDecode(attachment, true)) << "nothing finalized since";
    // Finalizing now must send the ids set before the two earlier writes, which shows that a write
    // does not touch the open uplink.
    finalize(attachment);
    EXPECT_EQ("uplink { uplinks { agentId: 9 tagId: 300 linkId: 4 } }", wire_.writeAndDecode(attachment, true))
        << "the open uplink kept its ids";
    // Finalizing also started a new open uplink, whose ids are back at -1.
    EXPECT_EQ("[[agentId=-1,linkId=-1,tagId=-1]]", log(attachment));
}

// The node writer's path log names most attachments only; an uplink it logs in full.
TEST(UplinkAttachmentInAPath, thePathLogShowsItsUplinksBesideTheOtherAttachmentsNames) {
    correlationtest::Engine engine;
    engine.flags.setBoolFlag("debugLogPathCorrelationNative", true, false, 0);
    engine.flags.setBoolFlag("debugLogPathProcessingNative", true, false, 0);
    agent::communication::MessageAllocator allocator(1 << 20);
    correlationtest::RecordingVisitor visitor(allocator);
    correlationtest::Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1000000));
    for (correlation::ATTACHMENT_ID id : {103, 99}) {
        trace.with([&](correlation::SubPath& path) {
            correlation::Node* held = nullptr;
            correlation::Attachment* locked = nullptr;
            // The call can hand back a held node and a locked attachment, which this code must
            // release itself. ASSERT_NE leaves only the lambda on failure, so the test would go on
            // with the next id.
            ASSERT_NE(nullptr, path.getCurrentNodeAttachment(*engine.engine, 0, id, held, locked));
            if (id == 103) {
                set(*locked, UplinkAttachment::AGENT_ID, AttachmentValue::integer(5));
                set(*locked, UplinkAttachment::TAG_ID, AttachmentValue::integer(6));
                set(*locked, UplinkAttachment::LINK_ID, AttachmentValue::integer(7));
                set(*locked, UplinkAttachment::FINALIZE, AttachmentValue::integer(0));
            }
            // The attachment is unlocked first, while the hold on its node still stands; dropping
            // the hold first would mean touching the attachment without it.
            if (locked != nullptr) locked->unlock();
            if (held != nullptr) held->removeUse();
        });
    }
    trace.exit(1, 2000000);
    ASSERT_TRUE(trace.end(3000000));
    engine.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    // Logged as they stood when written (the uplink is dropped by its write).
    EXPECT_TRUE(engine.log.contains(
        "TestAttachment UplinkAttachment[[[agentId=-1,linkId=-1,tagId=-1][agentId=5,linkId=7,tagId=6]]] "))
        << engine.log.joined();
    const protocols::messages::NodeMessage& node = visitor.messages[0].message.nodes(0);
    // The attachments turn up as unknown fields because the generated NodeMessage class does not
    // declare them, so they can only be reached through reflection.
    const google::protobuf::UnknownFieldSet& attachments = node.GetReflection()->GetUnknownFields(node);
    ASSERT_EQ(2, attachments.field_count());
    // The uplink's field 72 comes first in the node's bytes, although the log names the uplink
    // last.
    EXPECT_EQ(72, attachments.field(0).number());
    EXPECT_EQ(66, attachments.field(1).number());
}

}  // namespace
