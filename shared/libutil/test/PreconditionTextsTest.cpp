// The condition texts the utility library documents for its preconditions:
// they are part of its behaviour, so a renamed variable must not change them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"
#include "util/Base64.h"
#include "util/CharsetHelper.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/ImmutableOptionalBool.h"
#include "util/IpContainer.h"

namespace {

// The call is stored as a function and runs only when the loop asks for its text, so building the
// table throws nothing.
struct Row {
    const char* what;
    std::function<std::string()> text;
    const char* expected;
};

// Exception cannot be deduced from the argument and has to be named at each use. The returned
// closure holds its own copy of the call, so it stays valid after the temporary lambda is gone.
template <class Exception>
std::function<std::string()> thrown(std::function<void()> call) {
    return [call] { return testsupport::preconditionText<Exception>(call); };
}

// Sixteen bytes are enough for an IPv6 address as well as for the four of IPv4; those not listed
// are zero.
const unsigned char kAddress[16] = {127, 0, 0, 1};

}  // namespace

TEST(PreconditionTextsTest, utilityChecksThrowTheirDocumentedTypeAndText) {
    const Row rows[] = {
        {"address of another type", thrown<util::AssertionErrorException>([] {
             util::IpContainer::Address(static_cast<util::IpContainer::Address::Type>(5), kAddress);
         }),
         "type==IPv4 || type==IPv6"},
        {"address without a buffer", thrown<util::AssertionErrorException>([] {
             // The type is valid here, so the check of the buffer is the one that fails.
             util::IpContainer::Address(util::IpContainer::Address::IPv6, nullptr);
         }),
         "ipBuffer!=0"},
        {"container address of another type", thrown<util::AssertionErrorException>([] {
             // The container has to report a bad type with the same text as the Address
             // constructor.
             util::IpContainer().addAddress(static_cast<util::IpContainer::Address::Type>(0), kAddress);
         }),
         "type==IPv4 || type==IPv6"},
        {"base64 of a reversed range",
         thrown<util::AssertionErrorException>([] { util::Base64::encode(kAddress + 1, kAddress); }), "to >= from"},
        {"charset without a name",
         thrown<util::IllegalArgumentException>([] { util::CharsetHelper().add(nullptr, 1252); }), "charset != NULL"},
        {"charset with code page 0",
         thrown<util::IllegalArgumentException>([] { util::CharsetHelper().add("x-test", 0); }), "primary_codepage"},
        {"code page 0", thrown<util::IllegalArgumentException>([] { util::CharsetHelper().add(0, "x-test", {}); }),
         "codepage"},
        {"code page without a charset",
         thrown<util::IllegalArgumentException>([] { util::CharsetHelper().add(4711, nullptr, {}); }),
         "primary_charset != NULL"},
        {"unset optional bool read",
         thrown<util::IllegalStateException>([] { static_cast<void>(util::ImmutableOptionalBool().getBool()); }),
         "state != UNSET"},
        {"optional bool set twice", thrown<util::IllegalStateException>([] {
             util::ImmutableOptionalBool value;
             // The first set finds the state UNSET and passes; the second has to fail, even though
             // it brings a different value.
             value.set(true);
             value.set(false);
         }),
         "state == UNSET"},
    };
    for (const Row& row : rows) {
        // The expected texts are matched in full, and the row's description tells which case
        // failed.
        EXPECT_EQ(row.expected, row.text()) << row.what;
    }
}
