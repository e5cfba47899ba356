/*
 * Checks how an application server's context path and configuration files are sent and logged.
 * Files arrive as key and value pairs through field 1 and are collected by name until a write
 * sends them, after which only files set later go out. The first test is one sequence of writes on
 * a single attachment, so each expectation depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AppServerConfigAttachment.h"

namespace {

using correlation::AppServerConfigAttachment;
using correlation::AttachmentValue;
using correlationtest::hs;
using correlationtest::pair;
using correlationtest::set;
using correlationtest::str;

class AppServerConfigAttachmentTest : public ::testing::Test {
protected:
    correlationtest::AttachmentWire wire_;
};

// Both arguments must already be in decoded form, quotes included, because they are pasted in
// unchanged.
std::string file(const std::string& key, const std::string& value) {
    return "configFiles { key " + key + " value " + value + " }";
}

TEST_F(AppServerConfigAttachmentTest, eachWriteSendsTheFilesSetSinceThePreviousOneByName) {
    AppServerConfigAttachment attachment;
    EXPECT_EQ("appServerConfig { }", wire_.writeAndDecode(attachment, false));

    set(attachment, 0, str("/shop"));
    set(attachment, 1, pair("web.xml", "<web-app/>"));
    set(attachment, 1, pair("context.xml", "<Context/>"));
    set(attachment, 1, pair("web.xml", "<web-app version=\"3\"/>"));
    // The same name in another CCSID is another file.
    set(attachment, 1,
        AttachmentValue::keyValue(util::HashableString("web.xml", 367), util::HashableString("<legacy/>", 367)));
    // Four sets give three entries: the second web.xml text replaces the first and keeps its place
    // ahead of context.xml. The quotes inside the text appear escaped in the decoded form, hence
    // the doubled escapes.
    EXPECT_EQ("appServerConfig { contextPath " + hs("/shop") + " " +
                  file(hs("web.xml"), hs("<web-app version=\\\"3\\\"/>")) + " " +
                  file(hs("context.xml"), hs("<Context/>")) + " " +
                  file("{ ccsid: 367 value: \"web.xml\" }", "{ ccsid: 367 value: \"<legacy/>\" }") + " }",
              wire_.writeAndDecode(attachment, false));

    // Sent once: a second write carries an empty field 46.
    attachment.setChanged(true);
    // 46 * 8 + 2 = 370 is the varint f2 02, followed by length 0.
    EXPECT_EQ(std::string("\xf2\x02\x00", 3), correlationtest::AttachmentWire::write(attachment, false));

    // A file set afterwards goes with the next write, alone.
    set(attachment, 1, pair("server.xml", "<Server/>"));
    EXPECT_EQ("appServerConfig { " + file(hs("server.xml"), hs("<Server/>")) + " }",
              wire_.writeAndDecode(attachment, true));
    // With true as the second argument and nothing pending, not even the empty field is written.
    EXPECT_EQ("", correlationtest::AttachmentWire::write(attachment, true)) << "nothing new, nothing written";
}

TEST_F(AppServerConfigAttachmentTest, theLogTextShowsTheContextPathButNoFileNameOrText) {
    correlationtest::Engine engine_;
    AppServerConfigAttachment attachment;
    set(attachment, 0, str("/shop"));
    set(attachment, 1, pair("secret-realm.xml", "password=hunter2"));
    std::ostringstream log;
    EXPECT_TRUE(attachment.toString(*engine_.engine, log));
    // The whole text is compared, so a file name or a password from a file's text would fail the
    // check wherever it appeared. The fixed words after configFiles stand there although a file
    // was set.
    EXPECT_EQ("contextPath=" + engine_.engine->appendStringValue(correlationtest::text("/shop")) +
                  ",configFiles= not logged yet",
              log.str());
    EXPECT_EQ("APPSERVERCONFIG_FILEMAP", attachment.getFieldName(1));
}

}  // namespace
