/*
 * Implements the byte layouts of the configuration values, each as a write and a read that must
 * visit the same fields in the same order, since the bytes carry no field names. Layouts are built
 * from shared pieces: texts, counts and a few pattern forms. Counts and lengths read from the
 * buffer are checked against the bytes left before storage is sized by them. Because the order of
 * a pattern's fields differs between layouts, readers gather them first and build the pattern
 * afterwards.
 */
#include "technology/ws/config/AttributeCodecs.h"

#include <limits>

#include "util/NotSupportedException.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// The largest length that the Int32 length field can carry.
constexpr std::size_t LARGEST_LENGTH = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Keeps the narrowing to 32 bits from wrapping: a text of UNCUT bytes or more is passed as UNCUT
// instead of as the low bits of its size.
std::uint32_t cutLength(const std::string& text) {
    return text.size() < ByteBuffer::UNCUT ? static_cast<std::uint32_t>(text.size()) : ByteBuffer::UNCUT;
}

// The three numbers of a pattern beside its text.
struct PatternFields {
    std::string text;
    std::int32_t matcher = util::UrlPattern::STARTS_WITH;
    bool ignoreCase = false;
    // Stays in force for layouts that do not carry an input mode; see readPatternWithoutInputMode.
    std::int32_t inputMode = util::UrlPattern::TARGET_URL;

    // Called once the fields are filled, so each layout can read them in its own order.
    util::UrlPattern build() const { return util::UrlPattern(text, matcher, ignoreCase, inputMode); }
};

// Raw bytes after an Int32 length; a length beyond the bytes left throws
// before anything is allocated.
template <class Bytes>
void readSizedBytes(ByteBuffer& buffer, std::int32_t length, Bytes& out) {
    out.clear();
    // Leaves an empty result for zero or a negative length, and keeps &out[0] below from being
    // taken on an empty container. Callers that must refuse a negative length test it themselves.
    if (length <= 0) return;
    buffer.requireBytes(static_cast<std::uint32_t>(length));
    out.resize(static_cast<std::size_t>(length));
    buffer.get(reinterpret_cast<unsigned char*>(&out[0]), static_cast<std::uint32_t>(length));
}

}  // namespace

// The text goes over as a C string, so a text with a zero byte inside is written only up to that
// byte.
void writeUtf8(ByteBuffer& buffer, const std::string& text) { buffer.putUTF8(text.c_str(), cutLength(text)); }

void writeUncutUtf8(ByteBuffer& buffer, const std::string& text) { buffer.putUTF8(text.c_str(), ByteBuffer::UNCUT); }

std::string readUtf8(ByteBuffer& buffer) {
    std::string text;
    buffer.getUTF8(text);
    // A writer stops at the first zero byte, so what follows one was never
    // written as text: kept, it would make values (a debug filter, say) that
    // write back as something else.
    const std::string::size_type zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

void writeCount(ByteBuffer& buffer, std::size_t count) { buffer.putInt(static_cast<std::int32_t>(count)); }

std::int32_t readCount(ByteBuffer& buffer, std::uint32_t minimumSize) {
    const std::int32_t count = buffer.getInt();
    // Nothing further is checked for a stored count of 0 or less; the caller's loop simply does
    // not run.
    if (count <= 0) return 0;
    // With a count of 1000 and a minimum of 4, at least 4000 bytes must be left. Passing the check
    // does not prove that the elements fit, because each may be longer than its minimum; their own
    // reads still check.
    buffer.requireElements(count, minimumSize);
    return count;
}

void IntPairCodec::write(ByteBuffer& buffer, const Value& value) {
    buffer.putInt(value.first);
    buffer.putInt(value.second);
}

void IntPairCodec::read(ByteBuffer& buffer, Value& value) {
    value.first = buffer.getInt();
    value.second = buffer.getInt();
}

void OptionalBoolCodec::write(ByteBuffer& buffer, const Value& value) {
    buffer.putInt(!value.isSet() ? -1 : (value.getBool() ? 1 : 0));
}

void OptionalBoolCodec::read(ByteBuffer& buffer, Value& value) {
    const std::int32_t stored = buffer.getInt();
    if (stored == -1) {
        value.reset();
    } else {
        // Any number other than -1 and 1 reads as false, so a stored 2 would be written back as 0.
        value.set(stored == 1);
    }
}

void RawStringCodec::write(ByteBuffer& buffer, const Value& value) {
    // Tested before the length goes out, so a refused string leaves the buffer as it was.
    if (value.size() > LARGEST_LENGTH) {
        throw ByteBuffer::IndexOutOfBoundsException("StringAttribute::syncToBuffer: String too long for buffer");
    }
    buffer.putInt(static_cast<std::int32_t>(value.size()));
    buffer.put(reinterpret_cast<const unsigned char*>(value.data()), static_cast<std::uint32_t>(value.size()));
}

void RawStringCodec::read(ByteBuffer& buffer, Value& value) {
    const std::int32_t length = buffer.getInt();
    // A writer never stores a negative length: the bytes are not a string.
    if (length < 0) {
        throw ByteBuffer::BufferUnderflowException("buffer underflow: negative string length", buffer.getPosition(),
                                                   buffer.getLimit());
    }
    // Reads into a local string and swaps at the end, so the old value survives when the bytes run
    // out.
    std::string text;
    readSizedBytes(buffer, length, text);
    value.swap(text);
}

void StringPatternCodec::write(ByteBuffer& buffer, const Value& value) {
    writeUtf8(buffer, value.getPattern());
    buffer.putInt(value.getKind());
    buffer.putBoolean(value.isIgnoreCase());
    buffer.putInt(value.getTarget());
}

void StringPatternCodec::read(ByteBuffer& buffer, Value& value) {
    // The value is assigned only after all four fields are read, so a read that throws leaves the
    // old pattern in place.
    PatternFields fields;
    fields.text = readUtf8(buffer);
    fields.matcher = buffer.getInt();
    fields.ignoreCase = buffer.getBoolean();
    fields.inputMode = buffer.getInt();
    value = fields.build();
}

void StringPatternExCodec::write(ByteBuffer& buffer, const Value& value) {
    StringPatternCodec::write(buffer, value.pattern);
    writeUtf8(buffer, value.applicationId);
}

void StringPatternExCodec::read(ByteBuffer& buffer, Value& value) {
    StringPatternCodec::read(buffer, value.pattern);
    value.applicationId = readUtf8(buffer);
}

namespace {

// The caller loses the pattern's target here: nothing in these bytes says which one it had.
void writePatternWithoutInputMode(ByteBuffer& buffer, const util::UrlPattern& pattern) {
    writeUtf8(buffer, pattern.getPattern());
    buffer.putInt(pattern.getKind());
    buffer.putBoolean(pattern.isIgnoreCase());
}

util::UrlPattern readPatternWithoutInputMode(ByteBuffer& buffer) {
    PatternFields fields;
    fields.text = readUtf8(buffer);
    fields.matcher = buffer.getInt();
    fields.ignoreCase = buffer.getBoolean();
    // The input mode was not read, so the pattern is built with the default TARGET_URL.
    return fields.build();
}

}  // namespace

void UriRuleCodec::write(ByteBuffer& buffer, const Value& value) {
    // The query-string pattern comes first. Both patterns have the same layout, so swapping the
    // two calls on one side only would exchange them without an error.
    writePatternWithoutInputMode(buffer, value.queryStringMatcher);
    writePatternWithoutInputMode(buffer, value.uriMatcher);
}

void UriRuleCodec::read(ByteBuffer& buffer, Value& value) {
    value.queryStringMatcher = readPatternWithoutInputMode(buffer);
    value.uriMatcher = readPatternWithoutInputMode(buffer);
}

void IpRangeCodec::write(ByteBuffer& buffer, const Value& value) {
    buffer.put(static_cast<unsigned char>(value.isRange() ? 1 : 0));
    // Both addresses take 16 bytes whatever the kind, which with the flag byte gives the 33 bytes
    // of MINIMUM_SIZE.
    buffer.put(value.getFirst(), 16);
    buffer.put(value.getSecond(), 16);
}

void IpRangeCodec::read(ByteBuffer& buffer, Value& value) {
    const bool isRange = buffer.get() != 0;
    unsigned char first[16];
    unsigned char second[16];
    buffer.get(first, sizeof first);
    buffer.get(second, sizeof second);
    // The flag decides how the two addresses are understood; the 32 bytes themselves look the same
    // for a range and a subnet.
    value = isRange ? util::IpRange::range(first, second) : util::IpRange::subnet(first, second);
}

void HeaderCodec::write(ByteBuffer& buffer, const Value& value) {
    writeUtf8(buffer, value.name);
    buffer.putInt(value.source);
}

void HeaderCodec::read(ByteBuffer& buffer, Value& value) {
    value.name = readUtf8(buffer);
    value.source = buffer.getInt();
}

namespace {

// Byte ignoreCase, Int32 matcher, Int32 input mode, UTF8 text: the order of
// the browser, user-agent and mobile naming rules.
void writeFlagFirstPattern(ByteBuffer& buffer, const util::UrlPattern& pattern) {
    buffer.putBoolean(pattern.isIgnoreCase());
    buffer.putInt(pattern.getKind());
    buffer.putInt(pattern.getTarget());
    writeUtf8(buffer, pattern.getPattern());
}

util::UrlPattern readFlagFirstPattern(ByteBuffer& buffer) {
    PatternFields fields;
    fields.ignoreCase = buffer.getBoolean();
    fields.matcher = buffer.getInt();
    fields.inputMode = buffer.getInt();
    fields.text = readUtf8(buffer);
    return fields.build();
}

// The 9 is one byte for ignoreCase and 4 each for matcher and input mode; the header stands for an
// empty text. It must follow any change to the layout, since a value too large would refuse valid
// lists.
constexpr std::uint32_t FLAG_FIRST_PATTERN_SIZE = ByteBuffer::UTF8_HEADER_SIZE + 9;

}  // namespace

void BrowserMatcherCodec::write(ByteBuffer& buffer, const Value& value) {
    buffer.putInt(value.versionComparator);
    writeUncutUtf8(buffer, value.versionPrefix);
    buffer.putInt(value.version);
    writeCount(buffer, value.patterns.size());
    for (const util::UrlPattern& pattern : value.patterns) writeFlagFirstPattern(buffer, pattern);
}

void BrowserMatcherCodec::read(ByteBuffer& buffer, Value& value) {
    value.versionComparator = buffer.getInt();
    value.versionPrefix = readUtf8(buffer);
    value.version = buffer.getInt();
    // The patterns are appended below, so those of an earlier read have to go first.
    value.patterns.clear();
    const std::int32_t count = readCount(buffer, FLAG_FIRST_PATTERN_SIZE);
    for (std::int32_t i = 0; i < count; ++i) value.patterns.push_back(readFlagFirstPattern(buffer));
}

void UserAgentRuleCodec::write(ByteBuffer& buffer, const Value& value) {
    buffer.putBoolean(value.ignoreRestrictions);
    buffer.putBoolean(value.disableAllRUM);
    buffer.putBoolean(value.healthcheck);
    // The pattern starts with its ignoreCase byte, so four flag bytes stand in a row before the
    // first Int32.
    writeFlagFirstPattern(buffer, value.pattern);
}

void UserAgentRuleCodec::read(ByteBuffer& buffer, Value& value) {
    value.ignoreRestrictions = buffer.getBoolean();
    value.disableAllRUM = buffer.getBoolean();
    value.healthcheck = buffer.getBoolean();
    value.pattern = readFlagFirstPattern(buffer);
}

void MobileNamingRuleCodec::write(ByteBuffer& buffer, const Value& value) {
    writeFlagFirstPattern(buffer, value.pattern);
    // The application id follows the pattern's own text, so the two UTF8 texts stand next to each
    // other and are told apart by order alone.
    writeUncutUtf8(buffer, value.applicationId);
}

void MobileNamingRuleCodec::read(ByteBuffer& buffer, Value& value) {
    value.pattern = readFlagFirstPattern(buffer);
    value.applicationId = readUtf8(buffer);
}

namespace {

// Two empty texts, three Int32 numbers (matcher, input mode, behaviour) and the ignoreCase byte: 3
// * 4 + 1 = 13.
constexpr std::uint32_t INJECTION_RULE_SIZE = 2 * ByteBuffer::UTF8_HEADER_SIZE + 13;

}  // namespace

void InjectionRulesCodec::write(ByteBuffer& buffer, const Value& value) {
    writeCount(buffer, value.getRules().size());
    for (const uem::InjectionRule& rule : value.getRules()) {
        // This order differs from the other pattern layouts: the text stands between the input
        // mode and ignoreCase, so none of the shared pattern writers can be used.
        buffer.putInt(rule.matcher.getKind());
        buffer.putInt(rule.matcher.getTarget());
        writeUtf8(buffer, rule.matcher.getPattern());
        buffer.putBoolean(rule.matcher.isIgnoreCase());
        buffer.putInt(rule.behavior.getKind());
        writeUtf8(buffer, rule.behavior.getText());
    }
}

void InjectionRulesCodec::read(ByteBuffer& buffer, Value& value) {
    value.clear();
    const std::int32_t count = readCount(buffer, INJECTION_RULE_SIZE);
    for (std::int32_t i = 0; i < count; ++i) {
        PatternFields fields;
        fields.matcher = buffer.getInt();
        fields.inputMode = buffer.getInt();
        fields.text = readUtf8(buffer);
        fields.ignoreCase = buffer.getBoolean();
        // Behaviour and text are read into locals before the call below, because C++ does not fix
        // the order in which function arguments are evaluated, and the buffer must be read in
        // sequence.
        const std::int32_t behavior = buffer.getInt();
        std::string html = readUtf8(buffer);
        value.add(fields.build(), uem::InjectionBehavior(behavior, std::move(html)));
    }
}

void PercentageCodec::read(ByteBuffer& buffer, Value& value) {
    const std::int32_t percentage = buffer.getInt();
    // Works on a fresh object and assigns it as a whole, so the sampling state belongs to the
    // percentage just read.
    uem::Percentage fresh(percentage);
    fresh.setPercentage(percentage);
    value = fresh;
}

void JsAgentVariantCodec::write(ByteBuffer& buffer, const Value& value) {
    // A kind other than GZIPPED and PLAIN counts as size 0 and is written as its number alone,
    // with no length after it.
    const std::size_t size = value.kind == JsAgentVariant::GZIPPED ? value.gzipped.size()
                             : value.kind == JsAgentVariant::PLAIN ? value.plain.size()
                                                                   : 0;
    // Comes before the first write, so a file that is too large leaves no half-written variant in
    // the buffer.
    if (size > LARGEST_LENGTH) throw util::NotSupportedException("Cannot process JS agent bigger than 2GB");
    buffer.putInt(value.kind);
    if (value.kind == JsAgentVariant::GZIPPED) {
        buffer.putInt(static_cast<std::int32_t>(size));
        buffer.put(value.gzipped.data(), static_cast<std::uint32_t>(size));
    } else if (value.kind == JsAgentVariant::PLAIN) {
        buffer.putInt(static_cast<std::int32_t>(size));
        buffer.put(reinterpret_cast<const unsigned char*>(value.plain.data()), static_cast<std::uint32_t>(size));
    }
}

void JsAgentVariantCodec::read(ByteBuffer& buffer, Value& value) {
    value.kind = buffer.getInt();
    // Both contents are emptied whatever the kind, so a variant that changes from gzipped to plain
    // does not keep the old gzipped bytes.
    value.plain.clear();
    value.gzipped.clear();
    if (value.kind == JsAgentVariant::GZIPPED) {
        // A length of 0 or less gives an empty file here, whereas RawStringCodec throws on a
        // negative one.
        readSizedBytes(buffer, buffer.getInt(), value.gzipped);
    } else if (value.kind == JsAgentVariant::PLAIN) {
        readSizedBytes(buffer, buffer.getInt(), value.plain);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
