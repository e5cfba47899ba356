/*
 * Checks the wire messages, log text, field dumps and hash of the IMS and CICS transaction
 * attachments. Both nest a zosTransaction message, and one range of ids covers the nested and the
 * outer fields alike. A write uses up what was set: afterwards strings are empty and numbers are
 * back at 0, and those zeros are still sent. Whether a test logs or hashes before or after a write
 * therefore decides what it sees.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/CicsTransactionAttachment.h"
#include "correlation/attachments/ImsTransactionAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::CicsTransactionAttachment;
using correlation::ImsTransactionAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

class ZosTransactionAttachmentsTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

TEST_F(ZosTransactionAttachmentsTest, theZosMessageAndTheNumbersGoOutEveryTimeTheStringsOnce) {
    // One class serves both IMS messages. The kind passed here picks the message name and which
    // fields exist beside the nested ones.
    ImsTransactionAttachment attachment(ImsTransactionAttachment::transactionKind());
    EXPECT_EQ("imsTransaction { zosTransaction { transactionCallType: 0 } messageLength: 0 messageSegmentCount: 0 }",
              wire_.writeAndDecode(attachment, false));
    set(attachment, 0, str("TRX1"));
    set(attachment, 1, AttachmentValue::integer(-3));
    set(attachment, 3, str("LPAR1"));
    set(attachment, 5, str("TERM7"));
    set(attachment, 7, AttachmentValue::integer(120));
    // The ids are spread over two levels: 0, 1 and 3 land inside zosTransaction, while 5 and 7
    // land in the outer message.
    EXPECT_EQ("imsTransaction { zosTransaction { transactionId " + hs("TRX1") + " transactionCallType: -3 lparName " +
                  hs("LPAR1") + " } terminalName " + hs("TERM7") + " messageLength: 120 messageSegmentCount: 0 }",
              wire_.writeAndDecode(attachment, false))
        << "the terminal travels as field 2";
    // Logged after the write on purpose: call type -3 and length 120 read 0 again and the strings
    // are empty.
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    EXPECT_EQ(" Log(<empty>,0,<empty>,<empty>,<empty>,<empty>,<empty>,0,0)", log.str());
    // The transaction kind has no field 9, though the execution kind below takes that id as its
    // priority.
    EXPECT_THROW(attachment.setField(9, AttachmentValue::integer(1)), std::invalid_argument);
    EXPECT_EQ("9", attachment.getFieldName(9));
}

TEST_F(ZosTransactionAttachmentsTest, theExecutionTakesThePriorityAndBothDumpAndHashTheirFields) {
    ImsTransactionAttachment execution(ImsTransactionAttachment::executionKind());
    set(execution, 1, AttachmentValue::integer(3));
    set(execution, 4, str("PSB1"));
    set(execution, 9, AttachmentValue::integer(5));
    // Each dump appends the name and the quoted value without a separator, so two calls run
    // together in one text. For an id that is not a field, the call returns false and leaves its
    // stream untouched.
    std::ostringstream dump;
    EXPECT_TRUE(execution.dumpField(*engine_.engine, 1, dump));
    EXPECT_TRUE(execution.dumpField(*engine_.engine, 4, dump));
    EXPECT_EQ("ZOS_TRANSACTION_FIELD_CALL_TYPE: '3'IMS_TRANSACTION_EXEC_FIELD_PSB_NAME: 'PSB1'", dump.str());
    std::ostringstream none;
    EXPECT_FALSE(execution.dumpField(*engine_.engine, 10, none));
    EXPECT_EQ("", none.str());
    // Taken before the write, which would empty the fields. The expected value is a plain sum: 3
    // for the call type, the hash of PSB1, 5 for the priority, and four times the hash used for a
    // string that was not set. Raising the call type from 3 to 4 therefore raises the result by
    // exactly 1.
    const uint64_t before = execution.getAggregationHash(*engine_.engine);
    EXPECT_EQ(3u + util::hashBytes16("PSB1", 4, 1209) + 5 + 4 * util::hashBytes16("", 0, 0), before);
    set(execution, 1, AttachmentValue::integer(4));
    EXPECT_EQ(before + 1, execution.getAggregationHash(*engine_.engine)) << "the parts are added, not mixed";
    EXPECT_EQ("imsTransactionExecution { zosTransaction { transactionCallType: 4 } psbName " + hs("PSB1") +
                  " scheduleCount: 0 commitCount: 0 executionClass: 0 currentPriority: 5 }",
              wire_.writeAndDecode(execution, true));
}

TEST_F(ZosTransactionAttachmentsTest, aCicsTransactionLogsAndSendsItsSystemTaskAndUnitOfWork) {
    CicsTransactionAttachment attachment;
    set(attachment, 0, str("PAY1"));
    set(attachment, 1, AttachmentValue::integer(2));
    set(attachment, 2, str("CICSPROD"));
    set(attachment, 3, str("SYS1"));
    set(attachment, 4, str("CIC1"));
    set(attachment, 5, AttachmentValue::integer(-1));
    set(attachment, 6, AttachmentValue::integer(99));
    // Logged before the first write, so the values set above are still there.
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    EXPECT_EQ(" Log(PAY1,2,CICSPROD,SYS1,CIC1,-1,99)", log.str());
    // Keeping the bytes lets the width of -1 and the decoded text be checked on the same write; a
    // second write would already carry zeros.
    const std::string bytes = correlationtest::AttachmentWire::write(attachment, false);
    EXPECT_NE(std::string::npos, bytes.find(correlationtest::minusOne(3))) << "task -1 in ten bytes";
    EXPECT_EQ("cicsTransaction { zosTransaction { transactionId " + hs("PAY1") + " transactionCallType: 2 jobName " +
                  hs("CICSPROD") + " lparName " + hs("SYS1") + " } sysId " + hs("CIC1") +
                  " taskId: -1 unitOfWorkId: 99 }",
              wire_.decode(bytes));
    // Only the mark is set, so the strings are gone and the numbers read 0 instead of the 2, -1
    // and 99 sent before.
    attachment.setChanged(true);
    EXPECT_EQ("cicsTransaction { zosTransaction { transactionCallType: 0 } taskId: 0 unitOfWorkId: 0 }",
              wire_.writeAndDecode(attachment, false));
    EXPECT_EQ("CICS_TRANSACTION_FIELD_UNIT_OF_WORK_ID", attachment.getFieldName(6));
    // Id 7 lies just past the unit of work, so it has no name of its own and cannot be set.
    EXPECT_EQ("7", attachment.getFieldName(7));
    EXPECT_THROW(attachment.setField(7, AttachmentValue::integer(1)), std::invalid_argument);
}

}  // namespace
