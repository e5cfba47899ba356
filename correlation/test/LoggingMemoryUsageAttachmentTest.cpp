/*
 * Checks how log events and memory readings are written, by setting fields by id, writing the
 * attachment and comparing the decoded text. The two behave in opposite ways after a write. A log
 * event is held back until its node has finished and repeats its values in later writes, whereas a
 * memory reading goes out at once and is then reset to -1, its unset value. The text form for logs
 * and the hash that groups log events are checked too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/LoggingAttachment.h"
#include "correlation/attachments/MemoryUsageAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlation::LoggingAttachment;
using correlation::MemoryUsageAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

class LoggingMemoryUsageAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

// What fillProtostream writes, called directly (without the node writer's checks).
std::string fillDirectly(correlation::Attachment& attachment, bool finished) {
    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder node(output);
    // Just the node encoder and the finished flag are filled in. The other members are null, so
    // this helper suits attachments whose fillProtostream does not use them.
    correlation::NodeMessageEncoder context{nullptr, nullptr, nullptr, &node, finished, nullptr};
    attachment.fillProtostream(context);
    const std::vector<std::uint8_t> message = output.toMessage();
    return std::string(message.begin(), message.end());
}

// Field 0 is the message, 1 the logger name and 3 the level name. The order of writing is fixed by
// the attachment: the logger name comes first although it was set after the message.
TEST_F(LoggingMemoryUsageAttachmentTest, aLogEventIsWrittenOnlyOnceItsNodeEndedAndKeepsItsValues) {
    LoggingAttachment attachment;
    set(attachment, 0, str("disk full"));
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, false));
    EXPECT_EQ("", fillDirectly(attachment, false)) << "nothing before the end, even when asked";
    EXPECT_EQ("logging { message " + hs("disk full") + " }", wire_.writeAndDecode(attachment, true));

    set(attachment, 1, str("app"));
    set(attachment, 3, str("SEVERE"));
    EXPECT_EQ(
        "logging { loggerName " + hs("app") + " message " + hs("disk full") + " logLevelName " + hs("SEVERE") + " }",
        wire_.writeAndDecode(attachment, true))
        << "the message set before is repeated";

    correlationtest::Engine engine_;
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    EXPECT_EQ("logLevelName=('SEVERE',UTF8,NOHASH),loggerName=('app',UTF8,NOHASH),message=('disk full',UTF8,NOHASH)",
              log.str());
}

// Level and logger name match in the first two, which differ in the message alone and must share a
// hash. The third has another logger name and must not.
TEST_F(LoggingMemoryUsageAttachmentTest, theLogAggregationHashIgnoresTheMessage) {
    correlationtest::Engine engine_;
    LoggingAttachment first;
    LoggingAttachment second;
    LoggingAttachment otherLogger;
    for (LoggingAttachment* attachment : {&first, &second, &otherLogger}) set(*attachment, 3, str("INFO"));
    set(first, 1, str("app"));
    set(second, 1, str("app"));
    set(otherLogger, 1, str("db"));
    set(first, 0, str("one"));
    set(second, 0, str("two"));
    EXPECT_EQ(first.getAggregationHash(*engine_.engine), second.getAggregationHash(*engine_.engine));
    EXPECT_NE(first.getAggregationHash(*engine_.engine), otherLogger.getAggregationHash(*engine_.engine));
}

TEST_F(LoggingMemoryUsageAttachmentTest, eachMemoryReadingIsSentOnce) {
    MemoryUsageAttachment attachment;
    correlationtest::Engine engine_;
    std::ostringstream fresh;
    attachment.toString(*engine_.engine, fresh);
    EXPECT_EQ("start=-1,peak=-1", fresh.str());

    set(attachment, 0, AttachmentValue::integer(-5));
    const std::string negative = correlationtest::AttachmentWire::write(attachment, false);
    // Field 57 (tag 0xca 0x03), eleven bytes: field 1 with -5 as ten bytes.
    EXPECT_EQ(std::string("\xca\x03\x0b\x08\xfb", 5) + std::string(8, '\xff') + '\x01', negative);
    EXPECT_EQ("memoryUsage { start: -5 }", wire_.decode(negative));
    // No value was set since the last write, so the attachment is marked as changed by hand.
    // Otherwise it would be skipped, as the last check of this test shows.
    attachment.setChanged(true);
    EXPECT_EQ("memoryUsage { }", wire_.writeAndDecode(attachment, false)) << "reset to unset after the write";

    set(attachment, 0, AttachmentValue::integer(0));
    set(attachment, 1, AttachmentValue::integer(-1));
    // Zero is a real reading and is written, while the peak of -1 counts as unset and is left out.
    EXPECT_EQ("memoryUsage { start: 0 }", wire_.writeAndDecode(attachment, true));
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, true)) << "nothing new: skipped";
}

}  // namespace
