/*
 * Checks how captured arguments and a captured return value are collected by type number and
 * turned into messages. In both attachments the field id passed to setField is the value's type;
 * the argument attachment also takes an index and an end marker as fields. Arguments pile up in a
 * list that is sent once, while the return value is a single slot that a later value overwrites.
 * Both hold their data back until the write that reports the node as ended.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/CapturedArgumentAttachment.h"
#include "correlation/attachments/CapturedReturnValueAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlation::CapturedArgumentAttachment;
using correlation::CapturedReturnValueAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

// Compared as exact text for both attachments, so a change of wording in either one breaks these
// tests.
const char* const UNKNOWN_TYPE = "unknown field in captured argument or return value attachment";

class CapturedValueAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(CapturedValueAttachmentsTest, argumentsKeepTheirPositionAndAreWrittenOnceAfterTheNodeEnded) {
    // An INDEX applies to the next value only. Here 1 is overwritten by 2 before a value arrives,
    // the type 3 value takes position 2, and the string after it is written without an
    // argumentIndex.
    CapturedArgumentAttachment attachment;
    set(attachment, CapturedArgumentAttachment::INDEX, AttachmentValue::integer(1));
    set(attachment, CapturedArgumentAttachment::INDEX, AttachmentValue::integer(2));
    set(attachment, 3, AttachmentValue::integer(-9000000000));
    set(attachment, 5, str("name"));
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, false)) << "not before the node ended";
    EXPECT_EQ(
        "capturedArguments { capturedArguments { type: 3 integerContent: -9000000000 argumentIndex: 2 } "
        "capturedArguments { type: 5 stringIdContent " +
            hs("name") + " } }",
        wire_.writeAndDecode(attachment, true))
        << "the second INDEX counts; the value after it has no position";

    set(attachment, 2, AttachmentValue::integer(7));
    // Writing does not empty the list: the two values already sent are still there and this one is
    // added as the third, yet it never reaches a message.
    EXPECT_EQ(3u, attachment.getValues().size()) << "still open";
    EXPECT_EQ("", wire_.writeAndDecode(attachment, true)) << "written once in its life";
}

TEST_F(CapturedValueAttachmentsTest, everyValueTypeTravelsAsItsOwnContent) {
    CapturedArgumentAttachment attachment;
    set(attachment, 1, AttachmentValue::integer(5));
    set(attachment, 2, AttachmentValue::integer(0x1fffffff9));
    set(attachment, 4, AttachmentValue::floating(2.5));
    set(attachment, 5, AttachmentValue::string(util::HashableString()));
    set(attachment, 6, str("ignored"));
    set(attachment, 7, AttachmentValue::singleFloat(1.25f));
    set(attachment, CapturedArgumentAttachment::END_OF_VALUES, AttachmentValue());
    set(attachment, 2, AttachmentValue::integer(1));
    // The 5 given for type 1 goes out as 1. For type 2, 0x1fffffff9 is cut to 0xfffffff9, which
    // reads as -7. The text handed over with type 6 is not written, only the type is.
    EXPECT_EQ(
        "capturedArguments { capturedArguments { type: 1 integerContent: 1 } capturedArguments { type: 2 "
        "integerContent: -7 } capturedArguments { type: 4 doubleContent: 2.5 } capturedArguments { type: 5 } "
        "capturedArguments { type: 6 } capturedArguments { type: 7 floatContent: 1.25 } }",
        wire_.writeAndDecode(attachment, true))
        << "an int32 is its low 32 bits sign-extended; an unset string is type 5 alone; nothing after the end";
}

TEST_F(CapturedValueAttachmentsTest, afterThirtyOneValuesTheRestIsDroppedAndUnknownTypesAreRefusedUntilThen) {
    CapturedArgumentAttachment attachment;
    // The exception type alone would not tell this refusal from another, so the message is
    // compared too; ADD_FAILURE catches the case where nothing is thrown.
    try {
        attachment.setField(8, AttachmentValue::integer(1));
        ADD_FAILURE() << "type 8 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(UNKNOWN_TYPE, error.what());
    }
    EXPECT_THROW(attachment.setField(5, AttachmentValue::integer(1)), std::invalid_argument) << "a string type";
    // Values 0 to 30 fill the list without closing it. It is the next value, 31, that closes the
    // list, and that value is dropped.
    for (int i = 0; i < 31; ++i) set(attachment, 2, AttachmentValue::integer(i));
    EXPECT_FALSE(attachment.isEndOfValues());
    set(attachment, 2, AttachmentValue::integer(31));
    EXPECT_TRUE(attachment.isEndOfValues());
    // The same type 8 threw above, so the closed state has to be checked before the type.
    EXPECT_NO_THROW(attachment.setField(8, AttachmentValue::integer(1))) << "ignored once closed";
    set(attachment, CapturedArgumentAttachment::INDEX, AttachmentValue::integer(4));
    // The late INDEX 4 must not reach a stored value: the last one is still 30 with -1, the mark
    // for no position.
    ASSERT_EQ(31u, attachment.getValues().size());
    EXPECT_EQ(30, attachment.getValues().back().integer);
    EXPECT_EQ(-1, attachment.getValues().back().argumentIndex);

    // The text starts at 0 and has no other entries, which also shows that the two refused calls
    // before the loop stored nothing.
    std::string expected = "capturedArguments {";
    for (int i = 0; i < 31; ++i) expected += " capturedArguments { type: 2 integerContent: " + std::to_string(i) + " }";
    EXPECT_EQ(expected + " }", wire_.writeAndDecode(attachment, true));
}

TEST_F(CapturedValueAttachmentsTest, theReturnValueIsReplacedAndWrittenInEveryMessageOfTheEndedNode) {
    CapturedReturnValueAttachment attachment;
    EXPECT_EQ("returnValue { }", wire_.writeAndDecode(attachment, true)) << "no value: an empty message";
    set(attachment, 5, str("text"));
    set(attachment, 3, AttachmentValue::integer(42));
    // Replacing type 5 by type 3 must clear the old content as well, or a stale string would stay
    // attached to an integer value.
    EXPECT_EQ(nullptr, attachment.getValue().text) << "the string went with its value";
    EXPECT_EQ("", wire_.writeAndDecode(attachment, false)) << "nothing while the node runs";
    // Marks the attachment as changed by hand before the write; the same is done before the last
    // write, which must produce the identical message again.
    attachment.setChanged(true);
    EXPECT_EQ("returnValue { value { type: 3 integerContent: 42 } }", wire_.writeAndDecode(attachment, true));
    // 0 and 10 are the end and index fields of the argument attachment, but the return value has
    // neither, so they are refused like 8 and -1.
    for (int32_t id : {0, 8, 10, -1}) {
        try {
            attachment.setField(id, AttachmentValue::integer(1));
            ADD_FAILURE() << id << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(UNKNOWN_TYPE, error.what());
        }
    }
    // The refused calls must have left the stored 42 untouched.
    attachment.setChanged(true);
    EXPECT_EQ("returnValue { value { type: 3 integerContent: 42 } }", wire_.writeAndDecode(attachment, true));
}

TEST_F(CapturedValueAttachmentsTest, namesAndLogText) {
    CapturedArgumentAttachment arguments;
    CapturedReturnValueAttachment returnValue;
    EXPECT_EQ("ATTACHMENT_CAPTURED_ARG_END_OF_VALUES", arguments.getFieldName(0));
    EXPECT_EQ("ATTACHMENT_CAPTURED_ARG_INDEX", arguments.getFieldName(10));
    EXPECT_EQ("3", arguments.getFieldName(3)) << "JavaScript's name of 3 is not the kind's";
    EXPECT_EQ("10", returnValue.getFieldName(10));
    correlationtest::Engine engine_;
    // The casts give both pointers one type; without them the braced list has no common element
    // type and the loop does not compile.
    for (correlation::Attachment* attachment :
         {static_cast<correlation::Attachment*>(&arguments), static_cast<correlation::Attachment*>(&returnValue)}) {
        std::ostringstream log;
        EXPECT_TRUE(attachment->toString(*engine_.engine, log));
        EXPECT_EQ("not implemented yet", log.str());
    }
}

}  // namespace
