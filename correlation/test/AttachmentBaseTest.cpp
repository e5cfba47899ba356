/*
 * Checks the pieces attachments are built on: the encoder for nested protobuf messages, the header
 * map, the host name and endpoint text, and the texts used in logs. Encoder byte checks go through
 * bytesOf, which hands an open message to a callback, closes it and returns the raw bytes, so
 * expectations can be literal wire data. The other tests call the map, the attachment or the
 * helpers directly and compare counts and strings. Each test builds its own objects, so no state
 * carries over; only the string value test needs an engine, because it looks text up in that
 * engine's strings.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/attachments/AttachmentMessageEncoder.h"
#include "correlation/attachments/ClientWebRequestAttachment.h"
#include "correlation/attachments/HeaderMap.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/AssertionErrorException.h"

namespace {

// The default ccsid 1209 appears as UTF8 in the log forms tested below. Passing another one makes
// a different key out of the same text.
util::HashableString ccsidText(const std::string& value, uint16_t ccsid = 1209) {
    return util::HashableString(value, ccsid);
}

// The message has to be finished before toMessage() collects the bytes. Field 14 is
// length-delimited, so each result starts with 14 << 3 | 2 = 0x72, followed by the length of what
// the callback wrote.
std::string bytesOf(const std::function<void(correlation::AttachmentMessageEncoder&)>& write) {
    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder outer(output);
    correlation::AttachmentMessageEncoder message(outer, 14);
    write(message);
    message.finish();
    const std::vector<std::uint8_t> bytes = output.toMessage();
    return std::string(bytes.begin(), bytes.end());
}

TEST(AttachmentMessageEncoder, writesByFieldNumberAndChecksThatItMayWrite) {
    // The content is 14 bytes (0x0e): the tag 99 << 3 = 792 encodes as 98 06, -2 is sign-extended
    // to 64 bits and fills ten bytes, and field 1 adds 08 01.
    EXPECT_EQ(std::string("\x72\x0e\x98\x06\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01\x08\x01", 16),
              bytesOf([](correlation::AttachmentMessageEncoder& e) {
                  e.putInt32(1, 1);
                  e.putInt32(99, -2);
              }))
        << "the field written last reads first; field 99 has a two-byte tag; -2 takes ten bytes";
    util::IpContainer container;
    const unsigned char address[4] = {10, 0, 0, 1};
    container.addAddress(util::IpContainer::Address::IPv4, address);
    // Read from the outside in: 2a 0a opens field 5 with ten bytes, 12 08 the address entry, 12 04
    // the four address bytes, and 08 04 is the protocol type. The explicit length 14 matters
    // because the address holds zero bytes, at which a plain literal would be cut off.
    EXPECT_EQ(std::string("\x72\x0c\x2a\x0a\x12\x08\x12\x04\x0a\x00\x00\x01\x08\x04", 14),
              bytesOf([&](correlation::AttachmentMessageEncoder& e) { e.putIpContainer(5, &container, -1); }));

    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder outer(output);
    correlation::AttachmentMessageEncoder message(outer, 14);
    // A try block instead of EXPECT_THROW, since the text of the assertion is compared too. While
    // message is open, outer takes no second child.
    try {
        correlation::AttachmentMessageEncoder again(outer, 15);
        ADD_FAILURE();
    } catch (const util::AssertionErrorException& error) {
        EXPECT_EQ("isActive", error.getMessage());
    }
    // An open child blocks its parent: each put on message fails, even the one with a null
    // container, until nested.finish() hands writing back. After its own finish() the message
    // stays closed.
    correlation::AttachmentMessageEncoder nested = message.start(1);
    EXPECT_THROW(message.putInt32(2, 1), util::AssertionErrorException);
    EXPECT_THROW(message.putHashableString(2, ccsidText("x")), util::AssertionErrorException);
    EXPECT_THROW(message.putIpContainer(3, nullptr, 1), util::AssertionErrorException);
    nested.finish();
    message.putInt32(2, 1);
    message.finish();
    EXPECT_THROW(message.putInt64(2, 1), util::AssertionErrorException) << "finished";
}

TEST(HeaderMap, keepsArrivalOrderAndExactNamesAndGrowsAsTheTableDoes) {
    correlation::HeaderMap map;
    EXPECT_EQ(0u, map.bucketCount());
    map.add(ccsidText("Accept"), ccsidText("a"));
    EXPECT_EQ(4u, map.bucketCount());
    // Another letter case or another ccsid makes a separate key, while the second Accept of ccsid
    // 1209 only adds a value to the first entry. Four adds therefore leave three entries, and the
    // table stays at four slots.
    map.add(ccsidText("accept"), ccsidText("x"));
    map.add(ccsidText("Accept", 1208), ccsidText("y"));
    map.add(ccsidText("Accept"), ccsidText("b"));
    EXPECT_EQ(4u, map.bucketCount()) << "three names fill four slots";
    map.add(ccsidText("Host"), util::HashableString());
    EXPECT_EQ(8u, map.bucketCount()) << "the fourth name grows the table";
    ASSERT_EQ(4u, map.entries().size());
    const char* names[] = {"Accept", "accept", "Accept", "Host"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(names[i], map.entries()[i]->key.text.text());
    EXPECT_EQ(1208, map.entries()[2]->key.text.getCcsid());
    ASSERT_EQ(2u, map.entries()[0]->values.size());
    EXPECT_EQ("a", map.entries()[0]->values.front().text());
    EXPECT_EQ("b", map.entries()[0]->values.back().text());
    EXPECT_TRUE(map.entries()[3]->values.front().isEmpty());

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(8u, map.bucketCount()) << "emptying keeps the table";
    // Adding a name that existed before clear() has to create a new entry; a slot still pointing
    // at the old one would break this.
    map.add(ccsidText("Accept"), ccsidText("again"));
    EXPECT_EQ(1u, map.entries().size());
}

TEST(HeaderMap, masksSecretHeaderValuesInAnyLetterCase) {
    correlation::HeaderMap map;
    const char* secrets[] = {"Authorization", "COOKIE", "set-cookie", "Proxy-Authorization"};
    // addHeader masks on the way in, while add stores the value as given. Cookies guards against
    // matching by prefix: it begins like a secret name but must stay readable.
    for (const char* name : secrets) map.addHeader(ccsidText(name), ccsidText("secret"));
    map.addHeader(ccsidText("Cookies"), ccsidText("kept"));
    // Same name and ccsid as the first entry, so this becomes its second value, which
    // maskSecrets() then replaces in place.
    map.add(ccsidText("Authorization"), ccsidText("plain add"));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ("****", map.entries()[i]->values.front().text()) << secrets[i];
    EXPECT_EQ("kept", map.entries()[4]->values.front().text());
    EXPECT_EQ("plain add", map.entries()[0]->values.back().text());
    map.maskSecrets();
    EXPECT_EQ("****", map.entries()[0]->values.back().text());
}

TEST(HostnameResolvableAttachment, hostNameAndEndpointText) {
    correlation::ClientWebRequestAttachment attachment;
    util::HashableString out("untouched", 1209);
    // A failed lookup must leave the caller's string alone, so out starts with a text that would
    // reveal an overwrite.
    EXPECT_FALSE(attachment.getHostname(out));
    EXPECT_EQ("untouched", out.text());
    EXPECT_EQ("port=-1", attachment.endpointToString());
    // Field 4 holds the host name of this kind. The text is empty and only the hash 77 is set,
    // which still counts as having a name.
    attachment.setField(4, correlation::AttachmentValue::string(util::HashableString("", 0, 77)));
    EXPECT_TRUE(attachment.getHostname(out)) << "a cached name";
    EXPECT_EQ(77u, out.getHash());

    std::shared_ptr<util::IpContainer> endpoint(new util::IpContainer());
    const unsigned char v4[4] = {10, 0, 0, 1};
    // The initializer zeroes the remaining bytes. With the last one set to 1 the address is
    // 2001:db8::1, which the endpoint text spells out in eight full groups.
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    endpoint->addAddress(util::IpContainer::Address::IPv4, v4);
    endpoint->addAddress(util::IpContainer::Address::IPv6, v6);
    endpoint->setPort(8080);
    // A fresh attachment already counts as changed, so the mark is cleared first; otherwise the
    // check below would prove nothing about setResolvedEndpoint.
    attachment.setChanged(false);
    attachment.setResolvedEndpoint(endpoint);
    EXPECT_TRUE(attachment.isChanged());
    EXPECT_TRUE(attachment.isResolved());
    EXPECT_EQ("<IPv4: 10.0.0.1> <IPv6: 2001:0db8:0000:0000:0000:0000:0000:0001> port=8080",
              attachment.endpointToString());
}

TEST(AttachmentHelpers, fieldIdTextsAndAttachmentDescriptions) {
    EXPECT_EQ("4", correlation::fieldIdToString(4));
    // The smallest int32 has no positive counterpart, so code that negates before printing digits
    // would overflow here.
    EXPECT_EQ("-2147483648", correlation::fieldIdToString(INT32_MIN));
    correlation::ClientWebRequestAttachment attachment;
    EXPECT_EQ("serialNo(0), ATTACHMENT(24,ClientWebRequestAttachment) HAttachment(0x0000000000000000) ",
              correlation::Correlation::describeAttachment(attachment));
    attachment.addUse();
    attachment.setGlobal(true);
    EXPECT_EQ("serialNo(0), ATTACHMENT(24,ClientWebRequestAttachment) HAttachment(0x0000000000000000) GLOBAL",
              correlation::Correlation::describeAttachment(attachment));
    attachment.removeUse();
}

TEST(AttachmentHelpers, methodCategoryNamesAndTheGapsBetweenTheirGroups) {
    // The numbers left out, 6 to 9, 14 to 19 and 28 upwards, are the gaps for which the loop
    // expects Unknown.
    const std::map<uint32_t, std::string> named = {
        {0, "None"},
        {1, "Database"},
        {2, "AsyncCall"},
        {3, "FileSystemAccess"},
        {4, "NetworkCommunication"},
        {5, "AspNetLifecycleEvents"},
        {10, "WebRequest"},
        {11, "ApacheModuleHook"},
        {12, "NginxModuleHandler"},
        {13, "IISModuleTracing"},
        {20, "PhpCompilation"},
        {21, "PhpExecution"},
        {22, "DotNetAspNet"},
        {23, "DotNetAspNetCore"},
        {24, "DotNetOwin"},
        {25, "DotNetAsyncAwait"},
        {26, "DotNetServiceFabricRemoting"},
        {27, "DotNetHttpSelfHost"},
    };
    // Every value up to past the last group, then the far ends of the range.
    for (uint32_t category = 0; category <= 40; ++category) {
        const auto found = named.find(category);
        // The conditional yields a std::string, so the C string returned by methodCategoryName is
        // compared by content and not by pointer.
        EXPECT_EQ(found == named.end() ? "Unknown" : found->second,
                  correlation::Correlation::methodCategoryName(category))
            << category;
    }
    EXPECT_STREQ("Unknown", correlation::Correlation::methodCategoryName(0xffff));
    EXPECT_STREQ("Unknown", correlation::Correlation::methodCategoryName(UINT32_MAX));
}

TEST(AttachmentHelpers, stringValueLogForms) {
    correlationtest::Engine engine;
    // The text is stored under the hash it is given, which the assertion secures because the
    // cached form below looks up exactly this key.
    const uint64_t key = engine.strings.put(
        0x1234, std::unique_ptr<const util::HashableString>(new util::HashableString("cached text", 367)));
    ASSERT_EQ(0x1234u, key);
    correlation::Correlation& e = *engine.engine;
    EXPECT_EQ("(EMPTY)", e.appendStringValue(util::HashableString()));
    EXPECT_EQ("('abc',UTF8,NOHASH)", e.appendStringValue(ccsidText("abc")));
    EXPECT_EQ("(H=0x0000000000001234,'abc',UTF8)", e.appendStringValue(util::HashableString("abc", 1209, 0x1234)));
    // With a hash alone, text and ccsid come from the stored string: the argument has ccsid 0, yet
    // ASCII7 (367) is printed. Nothing was stored under 0x99, so the next case shows the null text
    // and an invalid ccsid.
    EXPECT_EQ("(H=0x0000000000001234 CACHED:'cached text',ASCII7)",
              e.appendStringValue(util::HashableString("", 0, 0x1234)));
    EXPECT_EQ("(H=0x0000000000000099 CACHED:'<null>',CCSID_INVALID)",
              e.appendStringValue(util::HashableString("", 0, 0x99)));
}

}  // namespace
