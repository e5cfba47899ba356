// The byte layouts of the configuration values, one codec per layout: write
// appends a value at the buffer's position, read replaces a value by the one
// there, and MINIMUM_SIZE bounds the bytes one value takes, so that a reader
// can refuse a count that cannot fit before it builds anything. The attribute
// templates (ValueAttribute, ListAttribute) pair a codec with a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "agent/communication/ByteBuffer.h"
#include "agent/configuration/MobileNamingRule.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "agent/configuration/UserAgentRule.h"
#include "technology/ws/config/BrowserMatcher.h"
#include "technology/ws/config/JsAgentVariant.h"
#include "technology/ws/config/StringPatternEx.h"
#include "uem/InjectionRules.h"
#include "uem/Percentage.h"
#include "util/Header.h"
#include "util/ImmutableOptionalBool.h"
#include "util/IpRange.h"
#include "util/UriRule.h"
#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::ByteBuffer;

// Texts of lists, maps and patterns: code page, length, bytes up to the first
// zero byte; reading also ends a text at its first zero byte, so that what is
// read writes back unchanged. "Uncut" texts pass no length limit of their own
// (no difference below 4 GiB).
void writeUtf8(ByteBuffer& buffer, const std::string& text);
void writeUncutUtf8(ByteBuffer& buffer, const std::string& text);
std::string readUtf8(ByteBuffer& buffer);
// Int32 number of elements.
void writeCount(ByteBuffer& buffer, std::size_t count);
// The number of elements that follow, 0 for a stored count of 0 or less;
// throws BufferUnderflowException when that many elements of at least
// minimumSize bytes cannot follow.
std::int32_t readCount(ByteBuffer& buffer, std::uint32_t minimumSize);

struct Int64Codec {
    using Value = std::int64_t;
    static constexpr std::uint32_t MINIMUM_SIZE = 8;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putLong(value); }
    static void read(ByteBuffer& buffer, Value& value) { value = buffer.getLong(); }
};

struct Int32Codec {
    using Value = std::int32_t;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putInt(value); }
    static void read(ByteBuffer& buffer, Value& value) { value = buffer.getInt(); }
};

struct BoolCodec {
    using Value = bool;
    static constexpr std::uint32_t MINIMUM_SIZE = 1;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putBoolean(value); }
    static void read(ByteBuffer& buffer, Value& value) { value = buffer.getBoolean(); }
};

// An enumeration (or a 16-bit number) as its Int32 number; a 16-bit number
// keeps the low 16 bits of what is read. Requires: the enumerations have a
// fixed underlying type, so that every number read is a value of theirs.
template <class T>
struct EnumCodec {
    using Value = T;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putInt(static_cast<std::int32_t>(value)); }
    static void read(ByteBuffer& buffer, Value& value) { value = static_cast<T>(buffer.getInt()); }
};

struct IntPairCodec {
    using Value = std::pair<int, int>;
    static constexpr std::uint32_t MINIMUM_SIZE = 8;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// -1 unset, 1 true, 0 false. Reading -1 unsets; reading a set value into a
// set flag throws util::IllegalStateException "state == UNSET" and keeps it.
struct OptionalBoolCodec {
    using Value = util::ImmutableOptionalBool;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Int32 length and the raw bytes, zero bytes included, without a code page.
// A string above 2147483647 bytes throws ByteBuffer::IndexOutOfBoundsException
// before anything is written; a negative length read throws
// BufferUnderflowException.
struct RawStringCodec {
    using Value = std::string;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

struct Utf8Codec {
    using Value = std::string;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE;
    static void write(ByteBuffer& buffer, const Value& value) { writeUtf8(buffer, value); }
    static void read(ByteBuffer& buffer, Value& value) { value = readUtf8(buffer); }
};

// UTF8 pattern, Int32 matcher, Byte ignoreCase, Int32 input mode.
struct StringPatternCodec {
    using Value = util::UrlPattern;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE + 9;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// The pattern as StringPatternCodec, then the application as UTF8.
struct StringPatternExCodec {
    using Value = StringPatternEx;
    static constexpr std::uint32_t MINIMUM_SIZE = StringPatternCodec::MINIMUM_SIZE + ByteBuffer::UTF8_HEADER_SIZE;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Query-string pattern first, then the URI pattern, each UTF8 pattern, Int32
// matcher, Byte ignoreCase; input modes are not carried (read back as 1).
struct UriRuleCodec {
    using Value = util::UriRule;
    static constexpr std::uint32_t MINIMUM_SIZE = 2 * (ByteBuffer::UTF8_HEADER_SIZE + 5);
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Byte isRange, then the two 16-byte addresses raw.
struct IpRangeCodec {
    using Value = util::IpRange;
    static constexpr std::uint32_t MINIMUM_SIZE = 33;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

struct HeaderCodec {
    using Value = util::Header;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE + 4;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Int32 comparator, UTF8 prefix, Int32 version, then the count of patterns and
// each pattern as Byte ignoreCase, Int32 matcher, Int32 input mode, UTF8 text.
struct BrowserMatcherCodec {
    using Value = BrowserMatcher;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE + 12;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Bytes ignoreRestrictions, disableAllRUM, healthcheck, ignoreCase; Int32
// matcher, Int32 input mode, UTF8 pattern.
struct UserAgentRuleCodec {
    using Value = agent::configuration::UserAgentRule;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE + 12;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Byte ignoreCase, Int32 matcher, Int32 input mode, UTF8 pattern, UTF8 application id.
struct MobileNamingRuleCodec {
    using Value = agent::configuration::MobileNamingRule;
    static constexpr std::uint32_t MINIMUM_SIZE = 2 * ByteBuffer::UTF8_HEADER_SIZE + 9;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Count of rules, each Int32 matcher, Int32 input mode, UTF8 URI pattern, Byte
// ignoreCase, Int32 behaviour, UTF8 HTML text. Reading clears the rules first.
struct InjectionRulesCodec {
    using Value = uem::InjectionRules;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

// Only the Int32 percentage; reading derives the sampling counts again.
struct PercentageCodec {
    using Value = uem::Percentage;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putInt(value.getValue()); }
    static void read(ByteBuffer& buffer, Value& value);
};

// Only the Int32 rate; reading replaces the throttle by a fresh one.
struct MultiThrottleCodec {
    using Value = uem::MultiThrottle;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value) { buffer.putInt(value.getValue()); }
    static void read(ByteBuffer& buffer, Value& value) { value = uem::MultiThrottle(buffer.getInt()); }
};

// The settings' text form as UTF8.
struct UemDebugSettingsCodec {
    using Value = agent::configuration::UEMDebugSettings;
    static constexpr std::uint32_t MINIMUM_SIZE = ByteBuffer::UTF8_HEADER_SIZE;
    static void write(ByteBuffer& buffer, const Value& value) { writeUtf8(buffer, value.toString()); }
    static void read(ByteBuffer& buffer, Value& value) { value.parse(readUtf8(buffer)); }
};

// Int32 kind; a gzipped or plain file follows as Int32 length and raw bytes.
// A file above 2147483647 bytes throws util::NotSupportedException "Cannot
// process JS agent bigger than 2GB".
struct JsAgentVariantCodec {
    using Value = JsAgentVariant;
    static constexpr std::uint32_t MINIMUM_SIZE = 4;
    static void write(ByteBuffer& buffer, const Value& value);
    static void read(ByteBuffer& buffer, Value& value);
};

}  // namespace config
}  // namespace ws
}  // namespace technology
