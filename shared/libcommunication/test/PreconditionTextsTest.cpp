// The condition texts the communication library documents for its
// preconditions: they are part of its behaviour, so a renamed variable must
// not change them.
#include <gtest/gtest.h>

#include <string>

#include "DispatcherFixture.h"
#include "agent/communication/dispatcher/MessageLog.h"
#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"

namespace {

namespace ac = agent::communication;
using communicationtest::PingMessage;
using testsupport::preconditionText;

// The suite gets a name of its own while the fixture supplies dispatcher_, initialize() and
// allocator().
class PreconditionTextsTest : public communicationtest::DispatcherTest {};

TEST_F(PreconditionTextsTest, dispatcherChecksThrowTheirDocumentedTypeAndText) {
    EXPECT_EQ("!initialUrls.empty()", preconditionText<util::IllegalArgumentException>([&] {
                  // An empty URL list fails the check. The failed call must also leave the
                  // dispatcher uninitialized, or the initialize() below, which is not wrapped,
                  // would throw and end the test.
                  static_cast<void>(dispatcher_->initialize({}, -1, true, "", "", "", nullptr));
              }));
    initialize();
    EXPECT_EQ("Dispatcher can only be initialized once !initialized",
              preconditionText<util::AssertionErrorException>([&] { initialize(); }));

    PingMessage request = PingMessage::create(allocator());
    // The text is one condition of four alternatives. A collector target makes the first three
    // false and the null connection passed last makes the fourth false, so the whole condition
    // fails. The dispatcher is initialized by now, so this check is what the call reaches.
    EXPECT_EQ(
        "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER || "
        "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ALL_SERVERS || "
        "sendContext.getTarget().type() == PROTOCOLS__DISPATCHING__ENTITY__TYPE__ANY_SERVER || "
        "connection != nullptr",
        preconditionText<util::AssertionErrorException>([&] {
            static_cast<void>(dispatcher_->sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                                     &protocols__messages__shared__ping_response__descriptor,
                                                     ac::SendContext(0, ac::Target::Collector(7), 2), nullptr));
        }));
}

TEST(PreconditionTextsMessageLogTest, attributeListChecksThrowTheirDocumentedTypeAndText) {
    const Protocols__Dispatching__Attribute* missing[1] = {nullptr};
    // A null list is refused only with a count above zero: for (nullptr, 1) both "attributes" and
    // "!n" are false, while a count of 0 would satisfy the condition.
    EXPECT_EQ("attributes || !n", preconditionText<util::IllegalArgumentException>(
                                      [] { static_cast<void>(ac::dispatcher::format_attributes(nullptr, 1)); }));
    // Here the list itself is valid, so the first check passes and the null entry inside it fails,
    // with a different exception type.
    EXPECT_EQ("attribute", preconditionText<util::IllegalStateException>(
                               [&] { static_cast<void>(ac::dispatcher::format_attributes(missing, 1)); }));
}

}  // namespace
