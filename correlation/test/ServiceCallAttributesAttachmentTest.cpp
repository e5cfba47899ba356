/*
 * Checks how service call attributes are collected field by field and written to the wire. An id
 * and a creator are only remembered until a value field arrives; the value then becomes an
 * attribute together with them, and both are cleared. The order of the setField calls therefore
 * decides what belongs together. Output is held back until the node has ended, and a refused field
 * leaves the collected state as it was.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/ServiceCallAttributesAttachment.h"

namespace {

using correlation::AttachmentValue;
using correlation::ServiceCallAttributesAttachment;
using correlationtest::hs;
using correlationtest::set;
using correlationtest::str;

const int32_t ID = ServiceCallAttributesAttachment::ATTRIBUTE_ID;
const int32_t CREATOR = ServiceCallAttributesAttachment::ATTRIBUTE_CREATOR;

class ServiceCallAttributesAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

TEST_F(ServiceCallAttributesAttachmentTest, eachValueTakesThePendingIdAndCreatorAndAllGoOutWhenTheNodeEnded) {
    // The value 42 uses up the id tenant and creator 2, so the empty value after it goes out with
    // neither. An id set twice before a value is overwritten, which is why first does not appear
    // in the output.
    ServiceCallAttributesAttachment attachment;
    set(attachment, ID, str("tenant"));
    set(attachment, CREATOR, AttachmentValue::integer(2));
    set(attachment, 3, AttachmentValue::integer(42));
    set(attachment, 6, AttachmentValue());
    set(attachment, ID, str("first"));
    set(attachment, ID, str("second"));
    set(attachment, 5, str("v"));
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, false)) << "not while the node runs";
    const std::string all = "serviceCallAttributes { serviceCallAttributes { attributeId " + hs("tenant") +
                            " attributeValue { type: 3 integerContent: 42 } attributeCreator: 2 } "
                            "serviceCallAttributes { attributeValue { type: 6 } } serviceCallAttributes { "
                            "attributeId " +
                            hs("second") + " attributeValue { type: 5 stringIdContent " + hs("v") + " } } }";
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, true));
    // Marking the attachment as changed lets it be written a second time, and the result has to be
    // the complete list again, not just what is new.
    attachment.setChanged(true);
    EXPECT_EQ(all, wire_.writeAndDecode(attachment, true)) << "the attributes are kept";
}

TEST_F(ServiceCallAttributesAttachmentTest, unknownIdsAreRefusedAndChangeNothing) {
    ServiceCallAttributesAttachment attachment;
    set(attachment, ID, str("kept"));
    for (int32_t id : {0, 8, 99, 102}) {
        try {
            attachment.setField(id, AttachmentValue::integer(1));
            // ADD_FAILURE records the error and carries on, so one accepted id does not hide the
            // result for the others.
            ADD_FAILURE() << id << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ("unknown field in captured argument or return value attachment", error.what());
        }
    }
    // The id set above is still pending here: without a value it does not count as an attribute.
    EXPECT_TRUE(attachment.getAttributes().empty());
    set(attachment, 2, AttachmentValue::integer(7));
    ASSERT_EQ(1u, attachment.getAttributes().size());
    EXPECT_EQ("kept", attachment.getAttributes()[0].id.text()) << "the pending id survived the refusals";
    // A value field has no name of its own and is shown by its number.
    EXPECT_EQ("3", attachment.getFieldName(3));
    correlationtest::Engine engine_;
    std::ostringstream log;
    // The text is fixed and does not depend on the attribute held at this point.
    EXPECT_TRUE(attachment.toString(*engine_.engine, log));
    EXPECT_EQ("no logging of attributeIds yet", log.str());
}

}  // namespace
