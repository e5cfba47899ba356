// Typed messages built in an allocator, targets, send-context log lines,
// message contexts, the embedded string cache and the field lookup.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/protobuf/EmbeddedStringCache.h"
#include "util/protobuf/ErrorSlot.h"
#include "util/protobuf/FieldLookup.h"

namespace {

using namespace agent::communication;
using util::EncodedString;

using StringMessage = Message<Protocols__Dispatching__String, protocols__dispatching__string__init>;
using RoutingHeader = Message<Protocols__Dispatching__Message, protocols__dispatching__message__init>;
using CacheMessage =
    Message<Protocols__Messages__Shared__EmbeddedStringCache, protocols__messages__shared__embedded_string_cache__init>;
using IdentificationMessage = Message<Protocols__Messages__Identification, protocols__messages__identification__init>;

TEST(ProtocolMessageTest, describeMessageWritesTargetPriorityAndAttributes) {
    struct Case {
        SendContext context;
        const char* expected;
    };
    // The cases cover keys given as enum values or strings, values given as bytes, strings or
    // empty, and a context without attributes, where "No Attributes" replaces the count.
    // AttributeKey(2) with the bytes 0a ff, for instance, becomes ENUMKEY(OUT)=BYTES(0aff).
    const Case cases[] = {
        {SendContext(0, Target::Server(17), 2, {{AttributeKey(2), std::string("\x0a\xff", 2)}}),
         "Target(17) Priority(2) SubAgentId(0) AttributeCnt(1): 1:ENUMKEY(OUT)=BYTES(0aff)"},
        {SendContext(5, Target::Server(-1), 3), "Target(-1) Priority(3) SubAgentId(5) No Attributes"},
        {SendContext(0, Target::Server(0), 1,
                     {{EncodedString("key", 1209), EncodedString("value", 819)},
                      {AttributeKey(0), std::string()},
                      {AttributeKey(3), EncodedString("mq", 1208)},
                      {AttributeKey(1), std::string("\x01", 1)},
                      {AttributeKey(4), std::string("\x10", 1)}}),
         "Target(0) Priority(1) SubAgentId(0) AttributeCnt(5): 1:STRKEY('key',ccsid:1209)=STRVAL('value',ccsid:819), "
         "2:ENUMKEY(UNKNOWN)=BYTES(empty), 3:ENUMKEY(IN-IBMMQ)=STRVAL('mq',ccsid:1208), 4:ENUMKEY(IN)=BYTES(01), "
         "5:ENUMKEY(OUT_IBMMQ)=BYTES(10)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeMessage(c.context), c.expected);
    }
}

// The first argument of Target is the kind, derived from the id: -1 gives kind 4, 0 gives kind 3
// and the positive server id 42 gives kind 2, while a collector gets kind 1. Collector accepts
// neither 0 nor -1, the two ids that Server maps to kinds of their own.
TEST(ProtocolMessageTest, targetsForServersAndCollectors) {
    EXPECT_EQ(Target::Server(-1), Target(4, -1));
    EXPECT_EQ(Target::Server(0), Target(3, 0));
    EXPECT_EQ(Target::Server(42), Target(2, 42));
    EXPECT_EQ(Target::Collector(7), Target(1, 7));
    try {
        Target::Collector(0);
        ADD_FAILURE();
    } catch (const util::IllegalArgumentException& error) {
        EXPECT_NE(std::string(error.what()).find("id != ANY_SERVER"), std::string::npos);
    }
    try {
        Target::Collector(-1);
        ADD_FAILURE();
    } catch (const util::IllegalArgumentException& error) {
        EXPECT_NE(std::string(error.what()).find("id != ALL_SERVERS"), std::string::npos);
    }
}

TEST(ProtocolMessageTest, stringsAndTextsAreCopiedIntoTheAllocator) {
    MessageAllocator allocator(1 << 20);
    IdentificationMessage identification = IdentificationMessage::create(allocator);
    EXPECT_EQ(identification->contenttype, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION);
    // This overload addresses the field by its byte offset, and the tag type says what kind of
    // pointer stands there. The explicit length 9 (4 + 1 + 4) keeps the inner NUL byte, which a
    // plain literal would lose.
    identification.setRequired(Type2Type<Protocols__Dispatching__String*>(), allocator,
                               offsetof(Protocols__Messages__Identification, hostname),
                               EncodedString(std::string("host\0name", 9), 1209));
    ASSERT_NE(identification->hostname, nullptr);
    EXPECT_EQ(identification->hostname->value.len, 9u);  // NUL bytes included
    EXPECT_EQ(identification->hostname->ccsid, 1209);
    EXPECT_FALSE(identification->hostname->has_truncated);

    // Measured right before the call, so the difference is what an empty string costs: the String
    // structure plus 16 bytes that the allocator counts on top of a block. No second block is
    // taken for the data, which is why value.data stays null.
    const std::uint64_t before = allocator.getUsedBytes();
    identification.setString(allocator, &Protocols__Messages__Identification::name, EncodedString("", 1209));
    EXPECT_TRUE(identification->name->has_value);
    EXPECT_EQ(identification->name->value.len, 0u);
    EXPECT_EQ(identification->name->value.data, nullptr);
    EXPECT_EQ(allocator.getUsedBytes(), before + sizeof(Protocols__Dispatching__String) + 16);

    EXPECT_THROW(identification.setString(allocator, &Protocols__Messages__Identification::containerid,
                                          EncodedString("x", util::ccsid::CCSID_INVALID)),
                 util::IllegalArgumentException);
    EXPECT_EQ(identification->containerid, nullptr);

    RoutingHeader header = RoutingHeader::create(allocator);
    // The text is cut at 32768 characters. The source is a temporary that is gone after this
    // statement, so the comparison below can only hold if setText made its own copy.
    header.setText(allocator, &Protocols__Dispatching__Message::xff, std::string(40000, 'x').c_str());
    EXPECT_EQ(std::string(header->xff), std::string(32768, 'x'));

    MessageAllocator::freeUnpacked(header.base());
    MessageAllocator::freeUnpacked(identification.base());
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolMessageTest, repeatedFieldsGrowInStepsOfEightAndReturnOldArrays) {
    MessageAllocator allocator(1 << 20);
    CacheMessage cache = CacheMessage::create(allocator);
    std::uint64_t usedAtEight = 0;
    for (int i = 0; i < 9; ++i) {
        // The wrapper is a temporary, yet the raw pointer stays valid after it. append hands the
        // string to the cache, whose release at the end frees it along.
        auto* string = StringMessage::create(allocator).get();
        // Read after the ninth string was created and before it is appended, so the later
        // difference holds the array swap alone. With 8-byte pointers that is 80 bytes returned
        // and 144 taken, a growth of 64.
        if (i == 8) {
            usedAtEight = allocator.getUsedBytes();
        }
        cache.append(allocator, &Protocols__Messages__Shared__EmbeddedStringCache::n_string,
                     &Protocols__Messages__Shared__EmbeddedStringCache::string, string);
    }
    EXPECT_EQ(cache->n_string, 9u);
    // The 9th append swapped the 8-element array for a 16-element one.
    EXPECT_EQ(allocator.getUsedBytes(), usedAtEight - (8 * sizeof(void*) + 16) + (16 * sizeof(void*) + 16));

    Protocols__Messages__Identification* identification = IdentificationMessage::create(allocator).get();
    MessageAllocator::freeUnpacked(cache.base());
    MessageAllocator::freeUnpacked(&identification->base);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolMessageTest, exhaustedAllocatorThrowsAndFreesTheElement) {
    // The capacity holds the cache message and one string, each with its 16 extra bytes, and 8
    // bytes more. The pointer array that the first append needs does not fit into those 8 bytes,
    // so the failure comes from the array and not earlier.
    MessageAllocator allocator(sizeof(Protocols__Messages__Shared__EmbeddedStringCache) + 16 +
                               sizeof(Protocols__Dispatching__String) + 16 + 8);
    CacheMessage cache = CacheMessage::create(allocator);
    auto* string = StringMessage::create(allocator).get();
    EXPECT_THROW(cache.append(allocator, &Protocols__Messages__Shared__EmbeddedStringCache::n_string,
                              &Protocols__Messages__Shared__EmbeddedStringCache::string, string),
                 OutOfMessageBuffersException);
    EXPECT_EQ(cache->n_string, 0u);
    // Only the cache message is still counted, so the failing append freed the string it was
    // given. The caller must not touch or free string after the exception.
    EXPECT_EQ(allocator.getUsedBytes(), sizeof(Protocols__Messages__Shared__EmbeddedStringCache) + 16);
    // Takes the rest of the capacity: the 16 subtracted bytes are the extra bytes of this block
    // itself. Afterwards nothing is left, and even creating a small message has to fail.
    void* filler = allocator.alloc(allocator.getCapacity() - allocator.getUsedBytes() - 16);
    ASSERT_NE(filler, nullptr);
    try {
        StringMessage::create(allocator);
        ADD_FAILURE();
    } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "out of message buffers");
    }
    allocator.free(filler);
    MessageAllocator::freeUnpacked(cache.base());
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolMessageTest, contextsShareTheDecodedTree) {
    MessageAllocator allocator(1 << 20);
    RoutingHeader header = RoutingHeader::create(allocator);
    header->has_messageid = 1;
    header->messageid = 77;
    header->contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING;
    CacheMessage cache = CacheMessage::create(allocator);
    cache.append(allocator, &Protocols__Messages__Shared__EmbeddedStringCache::n_string,
                 &Protocols__Messages__Shared__EmbeddedStringCache::string, StringMessage::create(allocator).get());
    {
        // The context takes over the cache tree but not the header, which is freed by hand further
        // down. The tree must not be freed by hand as well, since the last context does that.
        MessageContext<CacheMessage> context(cache.base(), allocator, header.get());
        EXPECT_EQ(context.messageId, 77u);
        EXPECT_EQ(context.contentType, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING);
        EXPECT_EQ(context.get()->n_string, 1u);
        BaseMessageContext sub(context, &cache->string[0]->base);
        // The init capture copies sub before the thread starts, and join waits until the copy has
        // been read, so the scope cannot end under the running thread.
        std::thread([copy = BaseMessageContext(sub)] { EXPECT_EQ(copy.messageId, 77u); }).join();
        EXPECT_THROW(BaseMessageContext(nullptr, allocator, header.get()), util::IllegalArgumentException);
        EXPECT_THROW(BaseMessageContext(context, nullptr), util::IllegalArgumentException);
        Protocols__Dispatching__String foreign;
        protocols__dispatching__string__init(&foreign);
        foreign.value.len = 0;
        // Memory the allocator never handed out. The pointer passed on lies 16 bytes inside the
        // array, matching the 16 extra bytes per block counted in the tests above, so a read of
        // those bytes ahead of it stays within the array.
        std::uint64_t fakeBlock[8] = {};
        try {
            BaseMessageContext(reinterpret_cast<ProtobufCMessage*>(&fakeBlock[2]), allocator, header.get());
            ADD_FAILURE();
        } catch (const util::IllegalStateException& error) {
            EXPECT_NE(std::string(error.what()).find("_allocator->isFrom(content)"), std::string::npos);
        }
    }
    MessageAllocator::freeUnpacked(header.base());
    EXPECT_EQ(allocator.getUsedBytes(), 0u);  // the last context freed the cache tree
}

TEST(ProtocolMessageTest, embeddedStringCacheKeepsEachStringOnce) {
    util::protobuf::EmbeddedStringCache cache;
    EXPECT_EQ(cache.put(EncodedString("a", 1209)), 0);
    // The key is text plus ccsid: "a" in 1209 has index 0, the same text in 367 gets index 1, and
    // the repeated first pair returns 0 again without a new entry.
    EXPECT_EQ(cache.put(EncodedString("a", 367)), 1);
    EXPECT_EQ(cache.put(EncodedString("a", 1209)), 0);
    EXPECT_EQ(cache.put(EncodedString(std::string("b\0c", 3), 1209)), 2);

    MessageAllocator allocator(1 << 20);
    Protocols__Messages__Shared__EmbeddedStringCache* message = cache.toMessage(allocator);
    ASSERT_EQ(message->n_string, 3u);
    EXPECT_EQ(message->string[1]->ccsid, 367);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message->string[0]->value.data), message->string[0]->value.len), "a");
    EXPECT_EQ(message->string[2]->value.len, 1u);  // up to the first NUL byte
    MessageAllocator::freeUnpacked(&message->base);

    util::protobuf::EmbeddedStringCache empty;
    message = empty.toMessage(allocator);
    EXPECT_EQ(message->n_string, 0u);
    MessageAllocator::freeUnpacked(&message->base);

    // 200 bytes are too few for the message with its three strings. toMessage must hand back what
    // it had already taken before it throws, which the zero count below checks.
    MessageAllocator tiny(200);
    EXPECT_THROW(cache.toMessage(tiny), OutOfMessageBuffersException);
    EXPECT_EQ(tiny.getUsedBytes(), 0u);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(ProtocolMessageTest, fieldLookupIgnoresCase) {
    using util::protobuf::get_field_by_name_ignore_case;
    const ProtobufCFieldDescriptor* field =
        get_field_by_name_ignore_case(&protocols__dispatching__message__descriptor, "MESSAGEID");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->id, 7u);
    // One character longer than a real field name: the lookup has to compare whole names, not just
    // the beginning.
    EXPECT_EQ(get_field_by_name_ignore_case(&protocols__dispatching__message__descriptor, "MESSAGEIDX"), nullptr);
    EXPECT_EQ(get_field_by_name_ignore_case(&protocols__dispatching__attribute__descriptor, "stringkey")->id, 1u);
    EXPECT_THROW(get_field_by_name_ignore_case(nullptr, "x"), util::IllegalArgumentException);
    EXPECT_THROW(get_field_by_name_ignore_case(&protocols__dispatching__message__descriptor, nullptr),
                 util::IllegalArgumentException);
}

TEST(ProtocolMessageTest, errorSlotIsPerThread) {
    util::protobuf::storeError(1, "here");
    // This thread runs between storing and taking on the main thread. With one shared slot it
    // would see code 1 here and leave nothing for the check that follows.
    std::thread([] {
        util::protobuf::ErrorSlot error;
        util::protobuf::takeError(error);
        EXPECT_EQ(error.code, 0);
        EXPECT_TRUE(error.text.empty());
    }).join();
    util::protobuf::ErrorSlot error;
    util::protobuf::takeError(error);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.text, "here");
    // Taking empties the slot, so a second take overwrites the local error with code 0.
    util::protobuf::takeError(error);
    EXPECT_EQ(error.code, 0);
}

}  // namespace
