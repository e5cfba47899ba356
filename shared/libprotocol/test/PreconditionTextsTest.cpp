// The condition texts the protocol library documents for its preconditions:
// they are part of its behaviour, so a renamed variable must not change them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/Target.h"
#include "protocols/messages.pb-c.h"
#include "testsupport/PreconditionText.h"
#include "util/IllegalArgumentException.h"
#include "util/protobuf/FieldLookup.h"

namespace {

using namespace agent::communication;

using IdentificationMessage = Message<Protocols__Messages__Identification, protocols__messages__identification__init>;

// One row pairs a call that must be refused with the exact condition text its exception has to
// carry. The loop below runs the rows one after another, so a further precondition needs no more
// than a new row.
struct Row {
    const char* what;
    std::function<void()> call;
    const char* expected;
};

}  // namespace

TEST(PreconditionTextsTest, protocolChecksThrowIllegalArgumentWithTheirDocumentedText) {
    MessageAllocator allocator(1 << 16);
    IdentificationMessage identification = IdentificationMessage::create(allocator);
    // The character-set row captures by reference, so allocator and identification must outlive
    // this array, and the message may be freed only after the loop.
    const Row rows[] = {
        {"collector for any server", [] { static_cast<void>(Target::Collector(0)); }, "id != ANY_SERVER"},
        {"collector for all servers", [] { static_cast<void>(Target::Collector(-1)); }, "id != ALL_SERVERS"},
        {"required string without a character set",
         [&] {
             // The text "x" is neither null nor empty, so the character set is the argument under
             // test.
             identification.setString(allocator, &Protocols__Messages__Identification::containerid,
                                      util::EncodedString("x", util::ccsid::CCSID_INVALID));
         },
         "encodedString.ccsid() != util::ccsid::CCSID_INVALID"},
        {"allocation without an implementation",
         [] { static_cast<void>(MessageAllocator::MessageAllocatorImpl::alloc(nullptr, 8)); }, "impl != NULL"},
        {"field lookup without a descriptor",
         [] { static_cast<void>(util::protobuf::get_field_by_name_ignore_case(nullptr, "x")); }, "descriptor != NULL"},
        {"field lookup without a name",
         [] {
             static_cast<void>(
                 util::protobuf::get_field_by_name_ignore_case(&protocols__dispatching__message__descriptor, nullptr));
         },
         "field_name != NULL"},
    };
    for (const Row& row : rows) {
        // row.what goes into the failure output because the condition text alone does not say
        // which call was made.
        EXPECT_EQ(row.expected, testsupport::preconditionText<util::IllegalArgumentException>(row.call)) << row.what;
    }
    // The refused setString must leave the field unset: the check has to come before the pointer
    // is stored.
    EXPECT_EQ(identification->containerid, nullptr);
    MessageAllocator::freeUnpacked(identification.base());
}
