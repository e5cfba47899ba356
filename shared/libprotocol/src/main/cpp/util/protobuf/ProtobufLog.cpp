/*
 * Reports why a protobuf-c unpack failed, which the library itself does not say. unpackMessage
 * calls the library first and, when that returns null, lets diagnose walk the same bytes again to
 * find the fault. Findings go through reportError to one process-wide logger, which LogHookToLog
 * replaces while it lives so that they reach a log and the calling thread's error slot. A
 * per-thread counter tells unpackMessage whether anything was reported at all.
 */
#include "util/protobuf/ProtobufLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "util/Log.h"
#include "util/protobuf/ErrorSlot.h"

namespace util {
namespace protobuf {

namespace {

// Logger and user data belong together: the data is handed to the logger as it is, so both must be
// replaced as a pair.
LogFunction currentLogger = &nullLogger;
void* currentUserData = nullptr;
// Failures reported by this thread, so that every failed unpack reports one.
thread_local unsigned long reportedErrors = 0;

// Nesting deeper than this is reported as malformed rather than followed.
constexpr int MAX_DEPTH = 100;

// Values 3, 4, 6 and 7 are missing on purpose of the scan: they reach its default branch and are
// reported as unsupported.
enum WireType { WIRE_VARINT = 0, WIRE_64BIT = 1, WIRE_LENGTH_PREFIXED = 2, WIRE_32BIT = 5 };

// Bytes of the varint at data (at most `length` bytes, at most 10), or 0
// when it does not end in time.
std::size_t varintLength(const std::uint8_t* data, std::size_t length) {
    // Ten bytes of 7 bits each are enough for a 64-bit value, so a longer run of continuation
    // bytes counts as unterminated.
    const std::size_t limit = length > 10 ? 10 : length;
    for (std::size_t i = 0; i < limit; ++i) {
        if ((data[i] & 0x80) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Low groups come first: the bytes 0x96 0x01 give 22 + (1 << 7) = 150. The length must come from
// varintLength, which keeps the shift at 63 or less.
std::uint64_t varintValue(const std::uint8_t* data, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        value |= static_cast<std::uint64_t>(data[i] & 0x7f) << (7 * i);
    }
    return value;
}

// The wire type of a single, unpacked value. Enums, booleans and all integer types without a fixed
// width fall to the default.
int expectedWireType(ProtobufCType type) {
    switch (type) {
        case PROTOBUF_C_TYPE_FIXED32:
        case PROTOBUF_C_TYPE_SFIXED32:
        case PROTOBUF_C_TYPE_FLOAT:
            return WIRE_32BIT;
        case PROTOBUF_C_TYPE_FIXED64:
        case PROTOBUF_C_TYPE_SFIXED64:
        case PROTOBUF_C_TYPE_DOUBLE:
            return WIRE_64BIT;
        case PROTOBUF_C_TYPE_STRING:
        case PROTOBUF_C_TYPE_BYTES:
        case PROTOBUF_C_TYPE_MESSAGE:
            return WIRE_LENGTH_PREFIXED;
        default:
            return WIRE_VARINT;
    }
}

// Length-prefixed types cannot be packed, as their elements could not be told apart from the
// payload around them.
bool isPackable(ProtobufCType type) {
    return type != PROTOBUF_C_TYPE_STRING && type != PROTOBUF_C_TYPE_BYTES && type != PROTOBUF_C_TYPE_MESSAGE;
}

// protobuf-c's count of a packed payload, which checks fixed-width lengths.
bool countPackedElements(ProtobufCType type, std::size_t length) {
    switch (type) {
        case PROTOBUF_C_TYPE_SFIXED32:
        case PROTOBUF_C_TYPE_FIXED32:
        case PROTOBUF_C_TYPE_FLOAT:
            if (length % 4 != 0) {
                reportError(ERROR_CODE_PARSE, "length must be a multiple of 4 for fixed-length 32-bit types");
                return false;
            }
            return true;
        case PROTOBUF_C_TYPE_SFIXED64:
        case PROTOBUF_C_TYPE_FIXED64:
        case PROTOBUF_C_TYPE_DOUBLE:
            if (length % 8 != 0) {
                reportError(ERROR_CODE_PARSE, "length must be a multiple of 8 for fixed-length 64-bit types");
                return false;
            }
            return true;
        default:
            return true;
    }
}

// The text protobuf-c gives a varint of a packed payload that does not end in time.
const char* packedVarintError(ProtobufCType type) {
    switch (type) {
        case PROTOBUF_C_TYPE_ENUM:
        case PROTOBUF_C_TYPE_INT32:
            return "bad packed-repeated int32 value";
        case PROTOBUF_C_TYPE_SINT32:
            return "bad packed-repeated sint32 value";
        case PROTOBUF_C_TYPE_UINT32:
            return "bad packed-repeated enum or uint32 value";
        case PROTOBUF_C_TYPE_SINT64:
            return "bad packed-repeated sint64 value";
        case PROTOBUF_C_TYPE_INT64:
        case PROTOBUF_C_TYPE_UINT64:
            return "bad packed-repeated int64/uint64 value";
        case PROTOBUF_C_TYPE_BOOL:
            return "bad packed-repeated boolean value";
        // Fixed-width types have no varints to check; null tells the caller to skip that step.
        default:
            return nullptr;
    }
}

// True when every varint of the packed payload ends inside it.
bool packedVarintsEnd(const std::uint8_t* data, std::size_t length) {
    // An empty payload passes, since it holds no varint that could be cut off.
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t used = varintLength(data + offset, length - offset);
        if (used == 0) {
            return false;
        }
        offset += used;
    }
    return true;
}

// One member as found by the scan, kept so that its content can be checked after the required
// fields. The payload points into the input buffer and is null for other wire types.
struct ScannedMember {
    const ProtobufCFieldDescriptor* field;
    int wireType;
    const std::uint8_t* payload;  // for length-prefixed members: after the prefix
    std::size_t payloadLength;
};

// Reproduces protobuf-c's unpack checks in its order (scan, required fields,
// members) and reports the first failure of this level after those of the
// levels inside it. True when this level found a fault.
bool diagnose(const ProtobufCMessageDescriptor* descriptor, const std::uint8_t* data, std::size_t length, int depth) {
    // The outermost message has depth 0, so depth 101 is the first one refused. This bounds the
    // recursion on deeply nested input.
    if (depth > MAX_DEPTH) {
        reportError(ERROR_CODE_PARSE, "error parsing member %s of %s", "*unknown-field*", descriptor->name);
        return true;
    }
    std::vector<ScannedMember> members;
    std::vector<bool> seen(descriptor->n_fields, false);
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t tagLength = varintLength(data + offset, length - offset);
        // Five bytes carry 35 bits: 3 for the wire type and 32 for the field number.
        if (tagLength == 0 || tagLength > 5) {
            reportError(ERROR_CODE_PARSE, "error parsing tag/wiretype at offset %u", static_cast<unsigned>(offset));
            return true;
        }
        // A key of 0x52, or 82, splits into wire type 82 & 7 = 2 and field number 82 >> 3 = 10.
        const std::uint64_t key = varintValue(data + offset, tagLength);
        const int wireType = static_cast<int>(key & 7);
        const unsigned tag = static_cast<unsigned>(key >> 3);
        const std::size_t at = offset;
        offset += tagLength;
        const std::size_t rest = length - offset;
        // The field is null for a number the descriptor does not know. Such a member must still be
        // well formed, because the scan has to step over it.
        ScannedMember member{protobuf_c_message_descriptor_get_field(descriptor, tag), wireType, nullptr, 0};
        switch (wireType) {
            case WIRE_VARINT: {
                const std::size_t used = varintLength(data + offset, rest);
                if (used == 0) {
                    reportError(ERROR_CODE_PARSE, "unterminated varint at offset %u", static_cast<unsigned>(offset));
                    return true;
                }
                offset += used;
                break;
            }
            case WIRE_64BIT:
                if (rest < 8) {
                    reportError(ERROR_CODE_PARSE, "too short after 64bit wiretype at offset %u",
                                static_cast<unsigned>(offset));
                    return true;
                }
                offset += 8;
                break;
            case WIRE_32BIT:
                if (rest < 4) {
                    reportError(ERROR_CODE_PARSE, "too short after 32bit wiretype at offset %u",
                                static_cast<unsigned>(offset));
                    return true;
                }
                offset += 4;
                break;
            case WIRE_LENGTH_PREFIXED: {
                const std::size_t used = varintLength(data + offset, rest);
                if (used == 0 || used > 5) {
                    reportError(ERROR_CODE_PARSE, "error parsing length for length-prefixed data");
                    return true;
                }
                const std::uint64_t payloadLength = varintValue(data + offset, used);
                // Compared with what remains rather than added to the offset, so a huge length
                // cannot wrap around. The subtraction is sound because used is at most rest.
                if (payloadLength > rest - used) {
                    reportError(ERROR_CODE_PARSE, "data too short after length-prefix of %u",
                                static_cast<unsigned>(payloadLength));
                    return true;
                }
                member.payload = data + offset + used;
                member.payloadLength = static_cast<std::size_t>(payloadLength);
                offset += used + member.payloadLength;
                break;
            }
            default:
                reportError(ERROR_CODE_PARSE, "unsupported tag %u at offset %u", static_cast<unsigned>(wireType),
                            static_cast<unsigned>(at));
                return true;
        }
        if (member.field != nullptr) {
            // The field pointer lies inside the descriptor's array, so the difference is its
            // index, the same one the required-field loop uses.
            seen[member.field - descriptor->fields] = true;
            // protobuf-c counts packed elements while it scans.
            if (member.field->label == PROTOBUF_C_LABEL_REPEATED && wireType == WIRE_LENGTH_PREFIXED &&
                isPackable(member.field->type) && !countPackedElements(member.field->type, member.payloadLength)) {
                // The count has already reported the exact reason; this adds the outer message
                // after it.
                reportError(ERROR_CODE_PARSE, "counting packed elements");
                return true;
            }
        }
        members.push_back(member);
    }
    for (unsigned i = 0; i < descriptor->n_fields; ++i) {
        const ProtobufCFieldDescriptor& field = descriptor->fields[i];
        // Like protobuf-c, a required field with a default is not missing.
        if (field.label == PROTOBUF_C_LABEL_REQUIRED && field.default_value == nullptr && !seen[i]) {
            reportError(ERROR_CODE_PARSE, "message '%s': missing required field '%s'", descriptor->name, field.name);
            return true;
        }
    }
    // Runs after the scan has accepted the whole level, so a broken tag near the end is reported
    // before a bad member near the start.
    for (const ScannedMember& member : members) {
        if (member.field == nullptr) {
            continue;  // unknown fields are kept as they are
        }
        const int expected = expectedWireType(member.field->type);
        bool ok = member.wireType == expected;
        // A repeated int32, for instance, expects wire type 0 but may also arrive as type 2 with
        // its values back to back.
        if (!ok && member.field->label == PROTOBUF_C_LABEL_REPEATED && expected != WIRE_LENGTH_PREFIXED &&
            member.wireType == WIRE_LENGTH_PREFIXED) {
            ok = true;  // a packed encoding of a repeated scalar is accepted
            const char* varintError = packedVarintError(member.field->type);
            // Fixed-width elements get no check here, as the scan has already tested their total
            // length.
            if (varintError != nullptr && !packedVarintsEnd(member.payload, member.payloadLength)) {
                reportError(ERROR_CODE_PARSE, "%s", varintError);
                ok = false;
            }
        }
        // With ok still true the wire type is length-prefixed, so the payload is set. The nested
        // call reports its own fault first, and this level then names the member that held it.
        if (ok && member.field->type == PROTOBUF_C_TYPE_MESSAGE) {
            ok = !diagnose(static_cast<const ProtobufCMessageDescriptor*>(member.field->descriptor), member.payload,
                           member.payloadLength, depth + 1);
        }
        if (!ok) {
            reportError(ERROR_CODE_PARSE, "error parsing member %s of %s", member.field->name, descriptor->name);
            return true;
        }
    }
    return false;
}

}  // namespace

void nullLogger(void*, int, const char*, va_list) {}

void setLogger(LogFunction logger, void* userData) {
    currentLogger = logger;
    currentUserData = userData;
}

void getLogger(LogFunction* logger, void** userData) {
    if (logger != nullptr) {
        *logger = currentLogger;
    }
    if (userData != nullptr) {
        *userData = currentUserData;
    }
}

void reportError(int code, const char* format, ...) {
    // Counted before the logger is looked at, so unpackMessage sees the report even when the
    // logger is null or ignores it.
    ++reportedErrors;
    LogFunction logger = currentLogger;
    if (logger == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    logger(currentUserData, code, format, arguments);
    va_end(arguments);
}

ProtobufCMessage* unpackMessage(const ProtobufCMessageDescriptor* descriptor, ProtobufCAllocator* allocator,
                                std::size_t length, const std::uint8_t* data) {
    // Null data is accepted with length 0, which is an empty message. Otherwise the call returns
    // null without a report.
    if (descriptor == nullptr || (data == nullptr && length != 0)) {
        return nullptr;
    }
    // Taken before the unpack, so failures reported from the allocator while it runs count as
    // well.
    const unsigned long reportedBefore = reportedErrors;
    ProtobufCMessage* message = protobuf_c_message_unpack(descriptor, allocator, length, data);
    if (message == nullptr) {
        diagnose(descriptor, data, length, 0);
        if (reportedErrors == reportedBefore) {
            // A failure the checks above do not recognise still reaches the log.
            reportError(ERROR_CODE_PARSE, "error parsing member %s of %s", "*unknown-field*", descriptor->name);
        }
    }
    return message;
}

LogHookToLog::LogHookToLog(util::Log* log) : log_(log), previousLogger_(nullptr), previousUserData_(nullptr) {
    // The old pair must be saved before this object installs itself. Hooks that overlap have to be
    // destroyed in reverse order, or the wrong logger is restored.
    getLogger(&previousLogger_, &previousUserData_);
    setLogger(&LogHookToLog::logToLog, this);
}

LogHookToLog::~LogHookToLog() { setLogger(previousLogger_, previousUserData_); }

void LogHookToLog::logToLog(void* userData, int code, const char* format, va_list arguments) {
    char text[256];
    // Longer texts are cut to 255 characters plus the terminating NUL.
    std::vsnprintf(text, sizeof text, format, arguments);
    try {
        // Each store replaces the one before. As nested faults are reported first, the slot ends
        // up with the outermost message, while the log receives all of them.
        storeError(code, text);
    } catch (...) {
    }
    auto* self = static_cast<LogHookToLog*>(userData);
    if (self != nullptr && self->log_ != nullptr && self->log_->isEnabled(util::Log::LOG_WARNING)) {
        self->log_->log(util::Log::LOG_WARNING, text);
    }
}

}  // namespace protobuf
}  // namespace util
