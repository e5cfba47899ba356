// The forms a link writes for the engine: string form with its ccsid, byte
// form, trace-state value, the combined request, and the dispatching
// attributes of custom tags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "agent/communication/SendContext.h"
#include "correlation/Link.h"
#include "correlation/linking/CustomLink.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/HashableString.h"

namespace {

using correlation::Link;

// Both numbers also occur in the FW2, FW3 and FW4 texts below: 4 as the second field, 5 as the
// seventh.
constexpr int32_t kSerializedTenant = 5;
constexpr int32_t kSerializedCluster = 4;

// The caller owns the link, and the tests check it for null before use. The default customTagType
// leaves the tag in the text as it is, while 0 puts a type byte 0 in front of it, which changes
// how the tag is classified.
std::unique_ptr<Link> parseSerialized(const char* text, uint8_t customTagType = 0xff) {
    correlation::LinkTextInput input;
    input.link = text;
    input.customTagType = customTagType;
    return std::unique_ptr<Link>(Link::fromString(false, kSerializedTenant, kSerializedCluster, input));
}

// Type 0 makes a generic tag and type 1 an MQ one. The length is passed separately, so the tag
// bytes need no terminator.
std::unique_ptr<Link> custom(int32_t type, const std::string& tag) {
    return std::unique_ptr<Link>(correlation::CustomLink::fromBlob(type, reinterpret_cast<const uint8_t*>(tag.data()),
                                                                   static_cast<int32_t>(tag.size())));
}

TEST(LinkSerializeTest, StringFormsReplaceTextCcsidHashAndFlags) {
    struct Case {
        std::unique_ptr<Link> link;
        const char* text;
        uint16_t ccsid;
    };
    // A custom link writes its tag bytes in hex without the type, so "AB" gives 4142. A foreign
    // link made from text keeps that text and its ccsid 1209, but one made from bytes is written
    // in hex with 367. Its first byte is zero, hence the explicit length 2.
    Case cases[] = {
        {parseSerialized("FW2;4;2;3;1;6;5"), "FW2;4;2;3;1;6;5", 367},
        {parseSerialized("FW3;4;2;3;1;6;5;7"), "FW3;4;2;3;1;6;5;7", 367},
        {parseSerialized("FW4;4;2;3;1;6;5;7;03a8;1h014142"), "FW4;4;2;3;1;6;5;7;03a8;1h014142", 367},
        {custom(1, "AB"), "4142", 367},
        {parseSerialized("other vendor's tag"), "other vendor's tag", 1209},
        {std::unique_ptr<Link>(correlation::ForeignLink::fromBlob(reinterpret_cast<const uint8_t*>("\x00\xff"), 2)),
         "00ff", 367},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.link) << c.text;
        // The target starts with old text, another ccsid, hash 99 and both flags set, so a member
        // that toString forgets to overwrite shows up in the checks below.
        util::HashableString out("old", 1209, 99, true, true);
        c.link->toString(out);
        EXPECT_EQ(c.text, out.text());
        EXPECT_EQ(c.ccsid, out.getCcsid()) << c.text;
        EXPECT_EQ(0u, out.getHash());
        EXPECT_FALSE(out.isTruncated());
        EXPECT_FALSE(out.isUnavailable());

        // The trace-state value puts "qv=" before the string form and has ccsid 367 throughout,
        // even for the foreign text whose string form has 1209.
        util::HashableString state("old", 1209, 99);
        c.link->toTraceState(state);
        EXPECT_EQ(std::string("qv=") + c.text, state.text());
        EXPECT_EQ(367, state.getCcsid());
    }
}

TEST(LinkSerializeTest, RequestWritesWhatItAsksFor) {
    std::unique_ptr<Link> link = parseSerialized("FW2;4;2;3;1;6;5");
    util::HashableString text("", 0);
    util::HashableString state("", 0);
    util::HashableString parent("untouched", 367);
    int32_t length = 0;
    // Each pointer that is set asks for one form. The byte form is asked for through blobLength
    // while blob is still null.
    correlation::LinkSerializeRequest request;
    request.string = &text;
    request.traceState = &state;
    request.traceParent = &parent;
    request.blobLength = &length;
    ASSERT_TRUE(Link::serialize(*link, request));
    // The array made by serialize belongs to the caller. It is taken over before the checks, so a
    // failing ASSERT does not leak it.
    std::unique_ptr<uint8_t[]> bytes(request.blob);
    EXPECT_EQ("FW2;4;2;3;1;6;5", text.text());
    EXPECT_EQ("qv=FW2;4;2;3;1;6;5", state.text());
    EXPECT_EQ("untouched", parent.text());  // version 2 has no traceparent
    // This must hold before bytes[3] is read, so it is an ASSERT and ends the test on failure.
    ASSERT_EQ(28, length);
    EXPECT_EQ(2, bytes[3]);

    // A blob already given is not replaced; an empty request runs nothing.
    uint8_t given = 0;
    correlation::LinkSerializeRequest keep;
    keep.blob = &given;
    keep.blobLength = &length;
    // The odd value -5 reveals a write to length. As blob is already set, the byte step is
    // skipped, nothing else is asked for, and the result is false.
    length = -5;
    EXPECT_FALSE(Link::serialize(*link, keep));
    EXPECT_EQ(&given, keep.blob);
    EXPECT_EQ(-5, length);
    correlation::LinkSerializeRequest none;
    EXPECT_FALSE(Link::serialize(*link, none));

    // A text foreign tag has no byte form: the step still counts.
    std::unique_ptr<Link> foreign = parseSerialized("tag");
    // The result is true and length changes from -5 to 3, the size of "tag", yet blob stays null.
    // A caller therefore has to test blob itself before reading bytes.
    correlation::LinkSerializeRequest blobOnly;
    blobOnly.blobLength = &length;
    EXPECT_TRUE(Link::serialize(*foreign, blobOnly));
    EXPECT_EQ(nullptr, blobOnly.blob);
    EXPECT_EQ(3, length);
}

// A plain copy of one context attribute, which stays valid after the SendContext is gone.
struct Attribute {
    int32_t key;
    std::string bytes;
};

// Runs addTo on a fresh context, so the result holds just what this link added. std::get throws if
// a key or value has another variant type, which fails the test.
std::vector<Attribute> attributesOf(const Link& link, correlation::DispatchingAttributeKey key) {
    agent::communication::SendContext context(0, agent::communication::Target::Server(7), 1);
    link.addTo(key, context);
    std::vector<Attribute> out;
    for (const auto& attribute : context.attributes) {
        out.push_back(
            {std::get<agent::communication::AttributeKey>(attribute.key), std::get<std::string>(attribute.value)});
    }
    return out;
}

TEST(LinkSerializeTest, CustomTagsBecomeDispatchingAttributes) {
    struct Case {
        const char* name;
        std::unique_ptr<Link> link;
        correlation::DispatchingAttributeKey key;
        int32_t expectedKey;  // 0: nothing added
        const char* bytes;
    };
    // The FW4 tag 01 41 42 splits into type 1 and the bytes "AB". With type 0 in front it is 00 01
    // 41 42, so the type is 0 and 01 stays in the value. That value is written as two literals
    // because A and B are hex digits and would be read as part of the \x01 escape.
    Case cases[] = {
        {"generic incoming", custom(0, "AB"), correlation::INCOMING_CUSTOM_TAG, 1, "AB"},
        {"generic outgoing", custom(0, "AB"), correlation::OUTGOING_CUSTOM_TAG, 2, "AB"},
        {"mq incoming", custom(1, "AB"), correlation::INCOMING_CUSTOM_TAG, 3, "AB"},
        {"mq outgoing", custom(1, "AB"), correlation::OUTGOING_CUSTOM_TAG, 4, "AB"},
        // The tag 01 41 42: an MQ tag; with the type 0 put in front, a generic one.
        {"v4 mq tag", parseSerialized("FW4;4;2;3;1;6;5;7;03a8;1h014142"), correlation::INCOMING_CUSTOM_TAG, 3, "AB"},
        {"v4 generic tag", parseSerialized("FW4;4;2;3;1;6;5;7;03a8;1h014142", 0), correlation::INCOMING_CUSTOM_TAG, 1,
         "\x01"
         "AB"},
        {"v4 outgoing", parseSerialized("FW4;4;2;3;1;6;5;7;03a8;1h014142"), correlation::OUTGOING_CUSTOM_TAG, 0, ""},
        {"v4 without tag", parseSerialized("FW4;4;2;3;1;6;5;7"), correlation::INCOMING_CUSTOM_TAG, 0, ""},
        {"v2", parseSerialized("FW2;4;2;3;1;6;5"), correlation::INCOMING_CUSTOM_TAG, 0, ""},
        {"foreign", parseSerialized("tag"), correlation::INCOMING_CUSTOM_TAG, 0, ""},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.link) << c.name;
        const std::vector<Attribute> added = attributesOf(*c.link, c.key);
        // Leaves the round here, since the checks below read added[0], which does not exist when
        // nothing was added.
        if (c.expectedKey == 0) {
            EXPECT_TRUE(added.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, added.size()) << c.name;
        EXPECT_EQ(c.expectedKey, added[0].key) << c.name;
        EXPECT_EQ(c.bytes, added[0].bytes) << c.name;
    }
}

}  // namespace
