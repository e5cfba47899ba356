// The classic-format link: its string and byte forms, what it refuses and how
// a tag of another server is written, read back by the official library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SubPathMessageFixture.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/linking/OrdwinLink.h"
#include "protocols/messages/subpath.pb.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"

namespace {

using correlation::OrdwinLink;

// Owns what fromString returns: null means the text is no link, while a malformed link leaves as
// an exception. The default server id 1 equals the server field of a tag such as
// FW1;1;2;3;4;5;6;0, which therefore counts as one of the receiver's own server.
std::unique_ptr<OrdwinLink> parseOrdwin(const char* text, int32_t serverId = 1) {
    return std::unique_ptr<OrdwinLink>(OrdwinLink::fromString(serverId, text));
}

// Lets an exception of toString through, which the cross-server case relies on: such a tag has no
// string form.
std::string textOf(const correlation::Link& link) {
    util::HashableString out;
    link.toString(out);
    return out.text();
}

std::string argumentCountMessage(const std::string& text) {
    return "OrdwinLink(string) Unexpected number of arguments, 7 expected. Link(" + text + ")";
}

// Tells two kinds of refusal apart: a wrong or missing version prefix yields null, whereas the
// right prefix followed by bad fields throws with the text quoted.
TEST(OrdwinLinkTest, StringFormsTable) {
    enum Outcome { ACCEPTED, NO_LINK, ARGUMENT_COUNT };
    struct Case {
        const char* text;
        Outcome outcome;
        const char* written;  // the string form of an accepted tag
    };
    // The fields after the version are server, agent, tag, hop count, entry agent, entry tag and
    // mode. An empty last field and a lone minus read as 0, but an empty middle field is refused.
    // Numbers wrap: version 257 is taken as 1, and 4294967300 - 4294967296 leaves hop count 4.
    // After the mode, a further number or a single separator is refused, while an x or a second
    // separator there is ignored.
    const Case cases[] = {
        {"FW1;1;2;3;4;5;6;0", ACCEPTED, "FW1;1;2;3;4;5;6;0"},
        {"FW1;1;2;3;4;5;6", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2;3;4;5;6;", ACCEPTED, "FW1;1;2;3;4;5;6;0"},
        {"FW1;1;2;3;4;5;6;0;", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2;3;4;5;6;0;9", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2;3;4;5;6;0;-9", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2;3;4;5;6;0;-", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2;3;4;5;6;0;x", ACCEPTED, "FW1;1;2;3;4;5;6;0"},
        {"FW1;1;2;3;4;5;6;0;;", ACCEPTED, "FW1;1;2;3;4;5;6;0"},
        {"FW1;1;-;3;4;5;6;0", ACCEPTED, "FW1;1;0;3;4;5;6;0"},
        {"FW1;1;;3;4;5;6;0", ARGUMENT_COUNT, nullptr},
        {"FW1;1;2x;3;4;5;6;0", ARGUMENT_COUNT, nullptr},
        {"FW1", ARGUMENT_COUNT, nullptr},
        {"FW257;1;2;3;4;5;6;0", ACCEPTED, "FW1;1;2;3;4;5;6;0"},
        {"FW1;1;2;3;4294967300;5;6;0", ACCEPTED, "FW1;1;2;3;4;5;6;0"},  // wraps modulo 2^32
        {"FW2;4;2;3;1;6;5", NO_LINK, nullptr},
        {"FW-1;1;2;3;4;5;6;0", NO_LINK, nullptr},
        {"FW-;1;2;3;4;5;6;0", NO_LINK, nullptr},
        {"FW;1;2;3;4;5;6;0", NO_LINK, nullptr},
        {"FX1;1;2;3;4;5;6;0", NO_LINK, nullptr},
        {"", NO_LINK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        switch (c.outcome) {
            case ACCEPTED: {
                const auto link = parseOrdwin(c.text);
                ASSERT_NE(nullptr, link);
                EXPECT_EQ(c.written, textOf(*link));
                break;
            }
            case NO_LINK:
                EXPECT_EQ(nullptr, parseOrdwin(c.text));
                break;
            case ARGUMENT_COUNT:
                try {
                    parseOrdwin(c.text);
                    // Reached only when nothing was thrown; without it a missing exception would
                    // pass unnoticed.
                    ADD_FAILURE() << "no exception";
                } catch (const util::IllegalArgumentException& e) {
                    EXPECT_EQ(argumentCountMessage(c.text), e.getMessage());
                }
                break;
        }
    }
}

TEST(OrdwinLinkTest, ErrorsQuoteOnlyTheFirst127Characters) {
    // The text has 19 + 300 = 319 characters and one value too many. The message keeps 127 of
    // them: the 19 leading ones and 108 nines.
    const std::string text = "FW1;1;2;3;4;5;6;0;9" + std::string(300, '9');
    try {
        parseOrdwin(text.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ(argumentCountMessage(text.substr(0, 127)), e.getMessage());
    }
    // A null pointer throws, unlike the empty string, which just gives no link.
    EXPECT_THROW(parseOrdwin(nullptr), util::IllegalArgumentException);
}

// Bad fields are gathered into one message instead of stopping at the first. Their order is not
// that of the tag: tag id, agent id, entry tag id, entry agent id.
TEST(OrdwinLinkTest, InvalidFieldsAreNamedInOrder) {
    try {
        parseOrdwin("FW1;1;2;-3;4;5;6;0");
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ(
            "OrdwinLink contains Invalid TagId(-3) . OrdwinLink(ServerId:1,AgentId:2,TagId:-3,HopCount:4,"
            "EntryAgentId:5,EntryTagId:6,ModePathBlocked:0)",
            e.getMessage());
    }
    try {
        parseOrdwin("FW1;1;-1;-3;4;-1;-6;0");
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ(0u, e.getMessage().find("OrdwinLink contains Invalid TagId(-3) Invalid AgentId(-1) "
                                          "Invalid EntryTagId(-6) Invalid EntryAgentId(-1) . OrdwinLink("))
            << e.getMessage();
    }
}

// The 30 bytes are a version byte, a size byte (0x1e = 30) and seven 4-byte fields with the
// highest byte first: 2 + 7 * 4 = 30.
TEST(OrdwinLinkTest, ByteFormRoundTripsAndChecksItsHeader) {
    const auto link = parseOrdwin("FW1;1;2;3;4;5;6;0");
    ASSERT_NE(nullptr, link);
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    ASSERT_EQ(30, length);
    const uint8_t expected[30] = {0x01, 0x1e, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
                                  0,    0,    4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0};
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 30),
              std::string(reinterpret_cast<const char*>(bytes.get()), 30));
    std::unique_ptr<OrdwinLink> back(OrdwinLink::fromBlob(1, bytes.get(), length));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("FW1;1;2;3;4;5;6;0", textOf(*back));
    EXPECT_EQ(link->getHash(), back->getHash());

    // One byte too few gives null, but a size byte that disagrees with the 30 bytes passed throws.
    EXPECT_EQ(nullptr, OrdwinLink::fromBlob(1, bytes.get(), 29));
    bytes[1] = 0x1f;
    try {
        OrdwinLink::fromBlob(1, bytes.get(), 30);
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ("OrdwinLink(binary) size 31 not supported, should be 30", e.getMessage());
    }
    // The size byte still holds 31 here, so null instead of an exception shows that the version
    // byte is judged first.
    bytes[0] = 2;
    EXPECT_EQ(nullptr, OrdwinLink::fromBlob(1, bytes.get(), 30));
}

// A tag of server 1 received by server 7 is a cross-server parent.
TEST(OrdwinLinkTest, TagOfAnotherServerIsACrossServerParent) {
    correlationtest::Engine engine;
    // The tag names server 1 and the receiver is 7. The link takes the receiver's id, and the
    // tag's mode 0 becomes 3.
    const auto link = parseOrdwin("FW1;1;2;3;4;5;6;0", 7);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(7, link->getServerId());
    EXPECT_EQ(3, link->getRecord().modePathBlocked) << "another server's mode is reset";
    // Neither the string nor the byte form can be made from a tag of another server; the
    // describing texts still work.
    EXPECT_THROW(textOf(*link), util::IllegalStateException);
    int32_t length = 0;
    EXPECT_THROW(link->toBlob(length), util::IllegalStateException);
    EXPECT_EQ("OrdwinLink[FW1;1;2;3;4;5;6;3]", link->describe());
    EXPECT_EQ("OrdwinLink[CrossServerParent:serverId(0x00000001) agentId(0x00000002) tagId(3) hopCount(4) ]",
              link->describeParent());

    const correlation::HTessline handle = engine.start();
    correlation::SubPathAccess access(false);
    correlation::SubPath* path = engine.engine->accessSubPath(handle, access, "test", false);
    ASSERT_NE(nullptr, path);
    const auto decode = [&](const OrdwinLink& tag) { return correlationtest::parentFields(engine, *path, tag); };
    const auto cross = decode(*link);
    EXPECT_EQ(1, cross.crossserverparentserverid());
    EXPECT_EQ(2u, cross.crossserverparentagentid());
    EXPECT_EQ(3, cross.crossserverparenttagid());
    EXPECT_EQ(4, cross.crossserverparentlinkid());
    EXPECT_FALSE(cross.has_parentagentid());

    // Server id 7 now equals the receiver's, so the same decoding finds the parent and entry
    // fields filled and the cross-server id unset.
    const auto local = decode(*parseOrdwin("FW1;7;2;3;-4;5;6;0", 7));
    EXPECT_FALSE(local.has_crossserverparentserverid());
    EXPECT_EQ(2u, local.parentagentid());
    EXPECT_EQ(3, local.parenttagid());
    EXPECT_EQ(-4, local.parentlinkid()) << "negative values travel sign-extended";
    EXPECT_EQ(5u, local.entryagentid());
    EXPECT_EQ(6, local.entrytagid());
    EXPECT_EQ("OrdwinLink[Parent:agentId(0x00000002) tagId(3) hopCount(-4) entryAgentId(0x00000005) entryTagId(6) ]",
              parseOrdwin("FW1;7;2;3;-4;5;6;0", 7)->describeParent());
    ASSERT_TRUE(engine.engine->endPath(handle, -1, false));
    engine.releaseFinished();
}

// Without a parent the new tag is its own entry point, so agent 0x77 = 119 and tag 9 appear twice;
// the link number 0x12345 is written as 74565.
TEST(OrdwinLinkTest, OutgoingTagsCarryTheEntryPointAndMode) {
    const correlation::LinkProperties properties{9, 3, 0x77, 11, 5};
    std::unique_ptr<OrdwinLink> recorded(OrdwinLink::createOutgoing(properties, 0x12345, false, nullptr));
    EXPECT_EQ("FW1;11;119;9;74565;119;9;3", textOf(*recorded));
    EXPECT_FALSE(recorded->isIgnored());
    EXPECT_EQ(0x00092345, recorded->getLinkIdOfTag());
    std::unique_ptr<OrdwinLink> ignored(OrdwinLink::createOutgoing(properties, 1, true, nullptr));
    EXPECT_TRUE(ignored->isIgnored());
    EXPECT_EQ(5, ignored->getRecord().modePathBlocked);
    // A classic parent passes its entry point and mode on; the ignored flag is not used.
    const auto parent = parseOrdwin("FW1;11;2;3;4;55;66;5", 11);
    // The child keeps its own agent 119 and tag 9 but takes 55, 66 and mode 5 from the parent.
    // Mode 5 makes it ignored although false was passed.
    std::unique_ptr<OrdwinLink> child(OrdwinLink::createOutgoing(properties, 2, false, parent.get()));
    EXPECT_EQ("FW1;11;119;9;2;55;66;5", textOf(*child));
    EXPECT_TRUE(child->isIgnored());
}

}  // namespace
