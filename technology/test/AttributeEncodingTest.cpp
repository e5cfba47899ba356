/*
 * Pins the byte layout written and read by the attribute classes and ByteBuffer, and their
 * behaviour on a buffer that is too short or holds bad data. Expected bytes are given as
 * hexadecimal text, and small helpers convert between text and bytes. The first test walks a table
 * whose cases write a value, read bytes or do both, and checks contents and position. The second
 * runs one operation per case and compares the exception's text, the position left behind and,
 * where given, the bytes of the area.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "technology/ws/config/SmartDebugLoggingListAttribute.h"
#include "util/IllegalStateException.h"
#include "util/Log.h"
#include "util/OutOfRangeException.h"

namespace {

using agent::communication::ByteBuffer;
using namespace technology::ws::config;
using Bytes = std::vector<unsigned char>;

// "04 B9 61" -> the bytes; blanks are ignored.
Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // The bound is i + 1 < size() rather than i < size() - 1, because size() is unsigned and would
    // wrap around for an empty text. A lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The length is separate from bytes.size() because callers pass areas larger than what was
// written; it must not exceed that size. The bytes 04 and B9 give "04 B9", in upper case with no
// blank at the end.
std::string hexOf(const Bytes& bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The UTF8 form of a short text.
std::string utf8(const std::string& text) {
    // The length takes four bytes, and the first three are fixed at zero here. The text must
    // therefore be shorter than 256 bytes, or the shift below would index past the sixteen digits.
    // For "abc" the result is 04 B9 00 00 00 03 61 62 63.
    std::string out = "04 B9 00 00 00 ";
    static const char digits[] = "0123456789ABCDEF";
    out += digits[text.size() >> 4];
    out += digits[text.size() & 15];
    for (unsigned char c : text) {
        out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class EmptyCollection : public AttributeCollection {};

// The attribute class cannot be deduced from its nested Value type, so callers name it and may
// pass a plain braced list. The value is captured by copy because the returned function runs after
// the argument is gone.
template <class A>
std::function<void(ByteBuffer&)> writing(typename A::Value value) {
    return [value](ByteBuffer& buffer) {
        A attribute;
        attribute.set(value);
        attribute.syncToBuffer(buffer);
    };
}

// Checks may capture locals by reference, as the case loop runs in the function that owns those
// locals.
template <class A>
std::function<void(ByteBuffer&)> reading(std::function<void(const typename A::Value&)> check) {
    return [check](ByteBuffer& buffer) {
        A attribute;
        attribute.syncFromBuffer(buffer);
        check(attribute.get());
    };
}

// An unset value is made by not calling set at all, since the bool it takes cannot say unset. The
// cases below pass 0 for unset, 1 for true and 2 for false.
util::ImmutableOptionalBool optional(int state) {
    util::ImmutableOptionalBool value;
    if (state != util::ImmutableOptionalBool::UNSET) value.set(state == util::ImmutableOptionalBool::SET_TRUE);
    return value;
}

std::vector<unsigned char> sixteen(unsigned char first) {
    std::vector<unsigned char> bytes(16);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

TEST(AttributeEncodingTest, GoldenBytes) {
    struct Case {
        std::string name;
        // Writes the value; null for bytes that only a reader meets.
        std::function<void(ByteBuffer&)> write;
        std::string bytes;
        // Reads the bytes back and checks the value; null when the write says it all.
        std::function<void(ByteBuffer&)> read;
    };
    // The length must be given: built from the literal alone, the string would stop at the zero
    // byte and hold just "a".
    const std::string text0("a\0b", 3);
    util::UriRule uriRule;
    uriRule.uriMatcher = util::UrlPattern("/Shop", 1, false, 2);
    uriRule.queryStringMatcher = util::UrlPattern("Q=1", 3, true, 1);
    const Bytes first = sixteen(0x10);
    const Bytes second = sixteen(0xF0);
    // Version 5 has one mini entry and no debug entries. Its bytes are the version count, the
    // eight-byte key, the mini count, the name, the variant's kind 0 and the debug count 0.
    MultiJsAgentFeatureMap jsAgents;
    jsAgents[5].mini["a"] = JsAgentVariant();
    // A pattern is its text, a four-byte number, a one-byte case flag and a four-byte target, here
    // empty, 1, 0 and 1.
    const std::string defaultPattern = utf8("") + " 00 00 00 01 00 00 00 00 01";
    const std::string defaultRule = "00 00 00 00 " + defaultPattern +
                                    " 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00"
                                    " FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 " +
                                    defaultPattern + " FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF";

    const std::vector<Case> cases = {
        {"empty collection", [](ByteBuffer& b) { EmptyCollection().syncToBuffer(b); }, "00 00 00 00", nullptr},
        {"utf8 abc", [](ByteBuffer& b) { b.putUTF8("abc", 3); }, "04 B9 00 00 00 03 61 62 63",
         [](ByteBuffer& b) {
             std::string out;
             b.getUTF8(out);
             EXPECT_EQ(out, "abc");
         }},
        {"utf8 null", [](ByteBuffer& b) { b.putUTF8(nullptr, 0); }, "04 B9 FF FF FF FF",
         [](ByteBuffer& b) {
             // Null and empty text differ in the bytes, by length -1 against 0, but both read back
             // as an empty string. Starting from "old" shows that the reader replaces what was
             // there.
             std::string out = "old";
             b.getUTF8(out);
             EXPECT_EQ(out, "");
         }},
        {"utf8 empty", [](ByteBuffer& b) { b.putUTF8("", 0); }, "04 B9 00 00 00 00",
         [](ByteBuffer& b) {
             std::string out = "old";
             b.getUTF8(out);
             EXPECT_EQ(out, "");
         }},
        {"string keeps a zero byte", writing<StringAttribute>(text0), "00 00 00 03 61 00 62",
         reading<StringAttribute>([&](const std::string& v) { EXPECT_EQ(v, text0); })},
        {"string empty", writing<StringAttribute>(""), "00 00 00 00", nullptr},
        {"string list cuts at a zero byte", writing<StringListAttribute>({text0}), "00 00 00 01 " + utf8("a"),
         nullptr},
        {"string list read stops at a zero byte", nullptr, "00 00 00 01 " + utf8(text0),
         reading<StringListAttribute>([](const std::vector<std::string>& v) {
             EXPECT_EQ(v, std::vector<std::string>{"a"});
         })},
        // The writer escapes a zero byte, so text behind one was never
        // written: it is dropped, and the filter does not widen to every
        // request (the empty value is one empty element).
        {"debug filter behind a zero byte", nullptr, utf8(std::string("|clientIpFilter=\0x", 18)),
         [](ByteBuffer& b) {
             UEMDebugSettingsAttribute settings;
             settings.syncFromBuffer(b);
             EXPECT_EQ(settings.get().getClientIpFilter(), std::vector<std::string>{""});
             EXPECT_FALSE(settings.get().matchesRequest("127.0.0.1", "session"));
             // Writing back takes 6 bytes of mark and length plus 16 characters, 22 in all, so 32
             // are enough. The zero byte and the x are gone.
             Bytes area(32, 0);
             ByteBuffer again(area.data(), static_cast<std::uint32_t>(area.size()));
             settings.syncToBuffer(again);
             EXPECT_EQ(hexOf(area, again.getPosition()), utf8("|clientIpFilter="));
         }},
        {"debug filter before a zero byte", nullptr, utf8(std::string("|clientIpFilter=1.2.3.4\0|x", 27)),
         reading<UEMDebugSettingsAttribute>([](const agent::configuration::UEMDebugSettings& v) {
             EXPECT_EQ(v.getClientIpFilter(), std::vector<std::string>{"1.2.3.4"});
         })},
        {"int 1209", writing<IntAttribute>(1209), "00 00 04 B9", nullptr},
        {"long -2", writing<LongAttribute>(-2), "FF FF FF FF FF FF FF FE", nullptr},
        {"bool true", writing<BoolAttribute>(true), "01", nullptr},
        {"bool 07", nullptr, "07", reading<BoolAttribute>([](bool v) { EXPECT_TRUE(v); })},
        {"u16 65535", writing<EnumAttribute<unsigned short> >(65535), "00 00 FF FF", nullptr},
        {"u16 low bits", nullptr, "00 01 23 45",
         reading<EnumAttribute<unsigned short> >([](unsigned short v) { EXPECT_EQ(v, 0x2345); })},
        {"log level", writing<EnumAttribute<util::Log::eLogLevel> >(util::Log::LOG_DEBUG), "00 00 00 07", nullptr},
        {"int pair", writing<IntPairAttribute>({-1, 2}), "FF FF FF FF 00 00 00 02", nullptr},
        {"optional unset", writing<OptionalBoolAttribute>(optional(0)), "FF FF FF FF", nullptr},
        {"optional true", writing<OptionalBoolAttribute>(optional(1)), "00 00 00 01", nullptr},
        {"optional false", writing<OptionalBoolAttribute>(optional(2)), "00 00 00 00", nullptr},
        {"optional 7 reads false", nullptr, "00 00 00 07",
         reading<OptionalBoolAttribute>([](const util::ImmutableOptionalBool& v) {
             // In the bytes unset is -1 and true is 1; 7 is neither and ends up as false, just
             // like 0.
             EXPECT_EQ(v.getState(), util::ImmutableOptionalBool::SET_FALSE);
         })},
        {"map in key order", writing<StringStringMapAttribute>({{"b", "2"}, {"a", "1"}}),
         "00 00 00 02 " + utf8("a") + " " + utf8("1") + " " + utf8("b") + " " + utf8("2"), nullptr},
        {"count -3 reads empty", nullptr, "FF FF FF FD",
         reading<StringListAttribute>([](const std::vector<std::string>& v) { EXPECT_TRUE(v.empty()); })},
        {"int list", writing<IntListAttribute>({1, -1}), "00 00 00 02 00 00 00 01 FF FF FF FF", nullptr},
        {"uri rule: query first, input mode 1", writing<UrlPatternListAttribute>({uriRule}),
         "00 00 00 01 " + utf8("q=1") + " 00 00 00 03 01 " + utf8("/Shop") + " 00 00 00 01 00",
         reading<UrlPatternListAttribute>([](const std::vector<util::UriRule>& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_EQ(v[0].uriMatcher.getPattern(), "/Shop");
             // The target was 2 when written but has no place in a URI rule's bytes, so it comes
             // back as 1. A pattern written on its own does carry its target.
             EXPECT_EQ(v[0].uriMatcher.getTarget(), 1);
             EXPECT_EQ(v[0].queryStringMatcher.getPattern(), "q=1");
             EXPECT_TRUE(v[0].queryStringMatcher.isIgnoreCase());
         })},
        {"subnet", writing<IpRangeListAttribute>({util::IpRange::subnet(first.data(), second.data())}),
         "00 00 00 01 00 " + hexOf(first, 16) + " " + hexOf(second, 16),
         reading<IpRangeListAttribute>([&](const std::vector<util::IpRange>& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_FALSE(v[0].isRange());
             EXPECT_EQ(Bytes(v[0].getFirst(), v[0].getFirst() + 16), first);
             EXPECT_EQ(Bytes(v[0].getSecond(), v[0].getSecond() + 16), second);
         })},
        {"header", writing<HeaderListAttribute>({util::Header{"Location", 1}}),
         "00 00 00 01 " + utf8("Location") + " 00 00 00 01", nullptr},
        {"case-insensitive pattern held lower case",
         writing<StringPatternAttribute>(util::UrlPattern("Chrome", 3, true, 1)),
         utf8("chrome") + " 00 00 00 03 01 00 00 00 01", nullptr},
        {"percentage 25000", writing<PercentageAttribute>(uem::Percentage(25000)), "00 00 61 A8",
         reading<PercentageAttribute>([](const uem::Percentage& v) {
             // 25000 is a quarter of 100000, given as one part against three others.
             EXPECT_EQ(v.getSamplingCounts(), std::make_pair(1, 3));
         })},
        {"percentage 100000", nullptr, "00 01 86 A0",
         reading<PercentageAttribute>([](const uem::Percentage& v) {
             EXPECT_EQ(v.getSamplingCounts(), std::make_pair(1, 0));
         })},
        {"percentage -5", nullptr, "FF FF FF FB",
         reading<PercentageAttribute>([](const uem::Percentage& v) {
             EXPECT_EQ(v.getSamplingCounts(), std::make_pair(0, 1));
         })},
        {"throttle writes its rate", writing<MultiThrottleAttribute>(uem::MultiThrottle(30000)), "00 00 75 30",
         nullptr},
        {"rule with four unset flags",
         [](ByteBuffer& b) {
             SmartDebugLoggingListAttribute rules;
             rules.get().push_back(std::make_unique<SmartDebugLoggingConfig>());
             rules.syncToBuffer(b);
         },
         "00 00 00 01 " + defaultRule, nullptr},
        {"one-version JS agent map", writing<JsAgentFeatureMapAttribute>(jsAgents),
         "00 00 00 01 00 00 00 00 00 00 00 05 00 00 00 01 " + utf8("a") + " 00 00 00 00 00 00 00 00", nullptr},
        {"empty plain variant", [](ByteBuffer& b) { JsAgentVariantCodec::write(b, JsAgentVariant{2, {}, ""}); },
         "00 00 00 02 00 00 00 00",
         [](ByteBuffer& b) {
             // The kind and both contents start with other values, so the checks show that the
             // reader replaces or empties each of them.
             JsAgentVariant variant{1, {1, 2}, "x"};
             JsAgentVariantCodec::read(b, variant);
             EXPECT_EQ(variant.kind, JsAgentVariant::PLAIN);
             EXPECT_TRUE(variant.plain.empty());
             EXPECT_TRUE(variant.gzipped.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = hexBytes(c.bytes);
        if (c.write) {
            // Eight spare bytes let an encoding that is slightly too long show up as a wrong
            // position instead of an overflow. The EE filling exposes a skipped byte, which a zero
            // filling could hide.
            Bytes area(expected.size() + 8, 0xEE);
            ByteBuffer buffer(area.data(), static_cast<std::uint32_t>(area.size()));
            c.write(buffer);
            EXPECT_EQ(hexOf(area, buffer.getPosition()), hexOf(expected, expected.size()));
        }
        if (c.read) {
            // The buffer takes a pointer to non-const bytes, so it gets a copy. The area ends
            // where the expected bytes end, which turns a read past them into a failure.
            Bytes area = expected;
            ByteBuffer buffer(area.data(), static_cast<std::uint32_t>(area.size()));
            c.read(buffer);
            EXPECT_EQ(buffer.getPosition(), expected.size());
        }
    }
}

// Twelve attributes: the size-mismatch case checks that none of them changes.
class Twelve : public AttributeCollection {
public:
    // Registration hands the members' addresses to the collection in array order. The value 7
    // occurs nowhere in the numbers of the test's bytes, so even a partial read would show.
    Twelve() {
        for (IntAttribute& attribute : numbers) {
            attribute.set(7);
            addAttribute(&attribute);
        }
    }
    IntAttribute numbers[12];
};

// Size and limit are separate so that two kinds of failure can be told apart. With both equal, the
// buffer's limit stops the operation and the message names it; with a limit beyond the area, the
// operation ends in "Out of range".
TEST(AttributeEncodingTest, Failures) {
    struct Case {
        std::string name;
        std::uint32_t size;   // of the byte area
        std::uint32_t limit;  // of the buffer
        std::string bytes;    // the area's first bytes
        std::function<void(ByteBuffer&)> operation;
        // The exception's text; empty when the operation succeeds.
        std::string failure;
        // The position after a failure is part of what is fixed: a text that does not fit leaves
        // it at 0, while reading a text with too great a length leaves it behind the length.
        std::uint32_t positionAfter;
        std::function<void(const Bytes&)> check;
    };
    const std::string tenBytes = "0123456789";
    const std::vector<Case> cases = {
        {"putInt with 4 left", 4, 4, "", [](ByteBuffer& b) { b.putInt(0x01020304); }, "", 4,
         [](const Bytes& area) { EXPECT_EQ(hexOf(area, 4), "01 02 03 04"); }},
        {"putInt with 3 left", 3, 3, "", [](ByteBuffer& b) { b.putInt(1); }, "buffer overflow: putInt", 0, nullptr},
        {"putUTF8 of 10 with 15 left", 15, 15, "", [&](ByteBuffer& b) { b.putUTF8(tenBytes.c_str(), 10); },
         "buffer overflow: putUTF8", 0,
         [](const Bytes& area) {
             // A text of 10 needs 2 + 4 + 10 = 16 bytes. With 15 the write is refused before its
             // first byte, so not even the mark may appear in the area.
             for (unsigned char c : area) EXPECT_EQ(c, 0);
         }},
        {"putUTF8 of 10 with 16 left", 16, 16, "", [&](ByteBuffer& b) { b.putUTF8(tenBytes.c_str(), 10); }, "", 16,
         nullptr},
        {"putUTF8 of null with 5 left", 5, 5, "", [](ByteBuffer& b) { b.putUTF8(nullptr, 0); },
         "buffer overflow: putUTF8", 0, nullptr},
        {"putLong with 7 left", 7, 7, "", [](ByteBuffer& b) { b.putLong(1); }, "buffer overflow: putLong", 0, nullptr},
        {"code page 850", 8, 8, "03 52 00 00 00 01 61",
         [](ByteBuffer& b) {
             std::string out;
             b.getUTF8(out);
         },
         "CCSID_UTF8 mismatch", 2, nullptr},
        {"getInt with 2 left", 2, 2, "00 01", [](ByteBuffer& b) { b.getInt(); }, "buffer underflow: getInt", 0,
         nullptr},
        {"UTF8 longer than what is left", 10, 10, "04 B9 7F FF FF FF 61 62",
         [](ByteBuffer& b) {
             // Mark and length are consumed, 2 + 4 = 6 bytes, and the copy then fails because 4
             // bytes are left.
             std::string out;
             b.getUTF8(out);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length)", 6, nullptr},
        {"string with a negative length", 8, 8, "FF FF FF FE",
         [](ByteBuffer& b) { StringAttribute().syncFromBuffer(b); }, "buffer underflow: negative string length", 4,
         nullptr},
        {"string longer than what is left", 8, 8, "00 00 01 00",
         [](ByteBuffer& b) { StringAttribute().syncFromBuffer(b); },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length)", 4, nullptr},
        {"count that cannot fit", 8, 8, "7F FF FF FF",
         [](ByteBuffer& b) {
             // The count itself is refused before an element is read, so the position stays behind
             // the four count bytes.
             BrowserMatcherListAttribute list;
             list.syncFromBuffer(b);
         },
         "buffer underflow: count", 4, nullptr},
        {"JS agent file longer than what is left", 12, 12, "00 00 00 01 7F FF FF FF",
         [](ByteBuffer& b) {
             JsAgentVariant variant;
             JsAgentVariantCodec::read(b, variant);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length)", 8, nullptr},
        {"count 11 for 12 attributes", 52, 52, "00 00 00 0B 00 00 00 01",
         [](ByteBuffer& b) {
             Twelve twelve;
             try {
                 twelve.syncFromBuffer(b);
             } catch (...) {
                 // The object is gone once the lambda is left, so it is checked here. The bare
                 // throw passes the same exception on to the loop, which compares its text.
                 for (const IntAttribute& attribute : twelve.numbers) EXPECT_EQ(attribute.get(), 7);
                 throw;
             }
         },
         "Cannot synchronize from shared memory: Attribute size mismatch.", 4, nullptr},
        {"get past the area", 2, 4, "61 62",
         [](ByteBuffer& b) {
             // The area has 2 bytes but the limit is 4. After the short, the single-byte get
             // passes the limit and leaves the position at 3 although it fails, whereas the
             // failing getInt further down leaves it at 0.
             b.getShort();
             b.get();
         },
         "Out of range", 3, nullptr},
        {"put past the area", 1, 4, "",
         [](ByteBuffer& b) {
             b.put(static_cast<unsigned char>(1));
             b.put(static_cast<unsigned char>(2));
         },
         "Out of range", 2, nullptr},
        {"getInt past the area", 2, 8, "", [](ByteBuffer& b) { b.getInt(); }, "Out of range", 0, nullptr},
        {"optional flag set twice", 4, 4, "00 00 00 00",
         [](ByteBuffer& b) {
             // The four bytes are consumed before the set flag refuses the new value, and the old
             // value must survive.
             OptionalBoolAttribute flag;
             flag.set(optional(1));
             try {
                 flag.syncFromBuffer(b);
             } catch (...) {
                 EXPECT_EQ(flag.get().getState(), util::ImmutableOptionalBool::SET_TRUE);
                 throw;
             }
         },
         "state == UNSET", 4, nullptr},
        {"optional flag unset again", 4, 4, "FF FF FF FF",
         [](ByteBuffer& b) {
             OptionalBoolAttribute flag;
             flag.set(optional(1));
             flag.syncFromBuffer(b);
             EXPECT_FALSE(flag.get().isSet());
         },
         "", 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes area(c.size, 0);
        const Bytes initial = hexBytes(c.bytes);
        // The copy does not check bounds, so a case's bytes must not be longer than its area; what
        // they do not cover stays zero.
        std::copy(initial.begin(), initial.end(), area.begin());
        ByteBuffer buffer(area.data(), c.size, c.limit);
        std::string failure;
        try {
            c.operation(buffer);
        } catch (const ByteBuffer::BufferUnderflowException& e) {
            // Handlers are tried in order, and this type comes first because it carries a position
            // and limit to compare with the buffer's own.
            failure = e.what();
            EXPECT_EQ(e.getPosition(), c.positionAfter);
            EXPECT_EQ(e.getLimit(), c.limit);
        } catch (const ByteBuffer::Failure& e) {
            failure = e.what();
        } catch (const util::BaseException& e) {
            failure = e.getMessage();
        }
        // When an expected exception does not come, the text is still empty, so that case fails
        // here as well.
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(buffer.getPosition(), c.positionAfter);
        if (c.check) c.check(area);
    }
}

}  // namespace
