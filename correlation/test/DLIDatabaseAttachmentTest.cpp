/*
 * Checks the wire form, the log texts and the aggregation hash of the DLI database attachment.
 * Fields are set by number and then observed through a decoded message, a log line or a field
 * dump. The order of fields differs between setting and output, so the expected texts also pin
 * down the mapping. The engine is needed wherever text is printed or hashed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/DLIDatabaseAttachment.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::DLIDatabaseAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

class DLIDatabaseAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
    correlationtest::Engine engine_;
};

// Field 2 is the segment level and field 3 the segment name, while the message carries the name
// before the level. Changing either numbering alone would exchange the two values.
TEST_F(DLIDatabaseAttachmentTest, levelAndNameSwapTheirIdsOnTheWireAndAreSentOnce) {
    DLIDatabaseAttachment attachment;
    set(attachment, 1, str("PCB1"));
    set(attachment, 2, str("03"));
    set(attachment, 3, str("ORDER"));
    set(attachment, 6, str("GE"));
    EXPECT_EQ("dliDatabase { pcb " + hs("PCB1") + " segmentName " + hs("ORDER") + " segmentLevel " + hs("03") +
                  " statusCode " + hs("GE") + " }",
              wire_.writeAndDecode(attachment, false));
    attachment.setChanged(true);
    // Nothing is left to send, yet the message itself still goes out, empty.
    EXPECT_EQ("dliDatabase { }", wire_.writeAndDecode(attachment, false));
    // An id outside the table is named by its own number, and setting it is refused.
    EXPECT_EQ("0", attachment.getFieldName(0));
    EXPECT_THROW(attachment.setField(0, str("x")), std::invalid_argument);
}

TEST_F(DLIDatabaseAttachmentTest, plainLogTextAndFieldDumps) {
    DLIDatabaseAttachment attachment;
    std::ostringstream fresh;
    EXPECT_TRUE(attachment.toString(*engine_.engine, fresh));
    // The six places follow the message order: field 3, the segment name, fills the second place
    // below.
    EXPECT_EQ(" Log(<empty>,<empty>,<empty>,<empty>,<empty>,<empty>)", fresh.str());
    set(attachment, 3, str("ORDER"));
    set(attachment, 6, AttachmentValue::string(util::HashableString("", 1209, 0x77)));
    std::ostringstream log;
    attachment.toString(*engine_.engine, log);
    // Field 6 was given an id, 0x77, without text. The engine knows no text for it, which prints
    // differently from a field never set.
    EXPECT_EQ(" Log(<empty>,ORDER,<empty>,<empty>,<empty>,<null>)", log.str()) << "an uncached id prints <null>";
    std::ostringstream dump;
    EXPECT_TRUE(attachment.dumpField(*engine_.engine, 6, dump));
    EXPECT_TRUE(attachment.dumpField(*engine_.engine, 3, dump));
    // Both dumps go into one stream and no separator is added, so a caller who wants one must
    // write it.
    EXPECT_EQ("DLI_DATABASE_STATUS_CODE: '<null>'DLI_DATABASE_SEGMENT_NAME: 'ORDER'", dump.str());
    std::ostringstream none;
    EXPECT_FALSE(attachment.dumpField(*engine_.engine, 0, none));
    // Unknown ids, negative ones included, return false and leave the stream untouched.
    EXPECT_FALSE(attachment.dumpField(*engine_.engine, -1, none));
    EXPECT_EQ("", none.str());
}

TEST_F(DLIDatabaseAttachmentTest, theAggregationHashSumsAllSixTexts) {
    DLIDatabaseAttachment first;
    DLIDatabaseAttachment swapped;
    set(first, 1, str("A"));
    set(first, 4, str("B"));
    set(swapped, 1, str("B"));
    set(swapped, 4, str("A"));
    // A field never set still adds the hash of the empty text. With two fields set the sum is
    // hash(A) + hash(B) + 4 * hash(empty).
    const uint64_t empty = util::hashBytes16("", 0, 0);
    EXPECT_EQ(util::hashBytes16("A", 1, 1209) + util::hashBytes16("B", 1, 1209) + 4 * empty,
              first.getAggregationHash(*engine_.engine));
    // A sum ignores order, so the same texts in exchanged fields give the same hash.
    EXPECT_EQ(first.getAggregationHash(*engine_.engine), swapped.getAggregationHash(*engine_.engine));
}

}  // namespace
