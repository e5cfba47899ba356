/*
 * Writes values through a DirectAttachmentVisitor and reads them back as the decoded text of the
 * attachment on the node. The first test enters a method with serial number 4, creates the visitor
 * for that serial number and later finds the attachment by its id on the sub-path's current node.
 * The visitor lives in a block of its own, so it is destroyed before the test opens its own access
 * to the same sub-path. The second test checks that creation without a path or engine still gives
 * an object whose setters can be called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentVisitor.h"
#include "correlation/Correlation.h"
#include "correlation/DirectAttachmentVisitor.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/Attachment.h"

namespace {

using correlation::Correlation;
using correlation::DirectAttachmentVisitor;

const correlation::ATTACHMENT_ID UEM_WEB_REQUEST = 23;

Correlation::MethodNodeParameter visitorEvent(correlation::SerialNo serialNo) {
    return Correlation::MethodNodeParameter{serialNo, 1, 0, -1, -1, -1};
}

TEST(DirectAttachmentVisitorTest, writesIntoTheAttachmentOfTheRequestsNode) {
    correlationtest::Engine engine;
    Correlation& e = *engine.engine;
    const correlation::HTessline path = engine.start();
    ASSERT_TRUE(e.methodEnter(path, visitorEvent(4), false));
    {
        std::unique_ptr<correlation::AttachmentVisitor> visitor =
            DirectAttachmentVisitor::create(&e, path, 4, UEM_WEB_REQUEST, 250);
        ASSERT_TRUE(visitor->isActive());
        // The limit of 250 given to create cuts the 300 characters to 250 and marks them
        // truncated, while exactly 250 characters pass unmarked. Neither 0 nor -2 counts as a
        // positive int, so value 4 is expected to stay at -1, shown as responseId.
        visitor->setTruncatedString(0, std::string(300, 's'))
            .setTruncatedString(1, std::string(250, 'p'))
            .setString(5, "V1")
            .setInt(3, 77)
            .setPositiveInt(4, 0)
            .setPositiveInt(4, -2);
    }
    correlation::Attachment* attachment = nullptr;
    {
        correlation::SubPathAccess access(true);
        correlation::SubPath* subPath = e.accessSubPath(path, access, "test", false);
        ASSERT_NE(nullptr, subPath);
        attachment = subPath->getCurrentNode()->getAttachment(UEM_WEB_REQUEST);
        ASSERT_NE(nullptr, attachment);
        const correlationtest::AttachmentWire wire;
        // The cached string goes by its cache hash.
        const std::string decoded = wire.writeAndDecode(*attachment, false);
        const std::string head = "uemWebRequest { sessionCookie { ccsid: 1209 value: \"" + std::string(250, 's') +
                                 "\" truncated: true } pageContextCookie " +
                                 correlationtest::hs(std::string(250, 'p')) +
                                 " requestId: 77 responseId: -1 visitId { hash: ";
        // Head and tail are compared separately, because the hash between them is not spelled out
        // here.
        EXPECT_EQ(head, decoded.substr(0, head.size())) << decoded;
        EXPECT_EQ(" } }", decoded.substr(decoded.size() - 4));
    }
    EXPECT_TRUE(e.methodExit(path, visitorEvent(4)));
    EXPECT_TRUE(e.endPath(path, -1, false));
    engine.releaseFinished();
}

TEST(DirectAttachmentVisitorTest, aRequestWithoutPathOrEngineGetsTheVisitorThatWritesNothing) {
    correlationtest::Engine engine;
    // The path handle 0 and the null engine are tried one at a time, so either one alone must lead
    // to the inactive visitor.
    std::unique_ptr<correlation::AttachmentVisitor> visitors[] = {
        DirectAttachmentVisitor::create(engine.engine.get(), 0, 1, UEM_WEB_REQUEST, 250),
        DirectAttachmentVisitor::create(nullptr, 5, 1, UEM_WEB_REQUEST, 250)};
    for (std::unique_ptr<correlation::AttachmentVisitor>& visitor : visitors) {
        EXPECT_FALSE(visitor->isActive());
        visitor->setInt(3, 1).setString(0, "x").setTruncatedString(1, "y").setPositiveInt(4, 9);
    }
}

}  // namespace
