/*
 * Turns a dispatching message and its attributes into one readable DEBUG line. log_message checks
 * its message first and the log second, and only then builds the text, handing the attribute array
 * to format_attributes. That function walks the array and picks the rendering of each key and
 * value from the case tags, with quoted for text and hex for raw bytes. Nothing is kept between
 * calls.
 */
#include "agent/communication/dispatcher/MessageLog.h"

#include "agent/communication/dispatcher/EnumNames.h"
#include "protocols/dispatching.pb-c.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {

// A protobuf-c byte field carries its own length and need not end in a zero byte, so the text is
// built from pointer and length. A missing string and one without data both print as a pair of
// quotes.
std::string quoted(const Protocols__Dispatching__String* string) {
    if (string == nullptr || string->value.data == nullptr) {
        return "\"\"";
    }
    return "\"" + std::string(reinterpret_cast<const char*>(string->value.data), string->value.len) + "\"";
}

// Each byte gives two digits, high half first: 0xaf splits into 10 and 15 and prints as "af".
// Empty input gives just "0x".
std::string hex(const ProtobufCBinaryData& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (std::size_t i = 0; i < bytes.len; ++i) {
        out += digits[bytes.data[i] >> 4];
        out += digits[bytes.data[i] & 15];
    }
    return out;
}

}  // namespace

std::string format_attributes(const Protocols__Dispatching__Attribute* const* attributes, std::size_t n) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(attributes != nullptr || n == 0, "attributes || !n");
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
        const Protocols__Dispatching__Attribute* attribute = attributes[i];
        // Reached from log_message only when DEBUG is enabled, so a null element goes unnoticed
        // while the log is quieter.
        KESTROVA_REQUIRE_STATE_TEXT(attribute != nullptr, "attribute");
        if (i > 0) {
            text += ", ";
        }
        text += "{ key=";
        // The members of a oneof share storage, so only the one named by the case tag may be read;
        // an unset or unknown tag prints "(none)".
        switch (attribute->key_case) {
            case PROTOCOLS__DISPATCHING__ATTRIBUTE__KEY_STRING_KEY:
                text += quoted(attribute->stringkey);
                break;
            case PROTOCOLS__DISPATCHING__ATTRIBUTE__KEY_ENUM_KEY:
                text += attributeKeyName(attribute->enumkey);
                break;
            default:
                text += "(none)";
        }
        text += ", value=";
        switch (attribute->value_case) {
            case PROTOCOLS__DISPATCHING__ATTRIBUTE__VALUE_STRING_VALUE:
                text += quoted(attribute->stringvalue);
                break;
            case PROTOCOLS__DISPATCHING__ATTRIBUTE__VALUE_BYTES_VALUE:
                text += hex(attribute->bytesvalue);
                break;
            default:
                text += "(none)";
        }
        text += " }";
    }
    return text + "}";
}

void log_message(util::Log* log, const char* label, const Protocols__Dispatching__Message* message) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(message != NULL, "message != NULL");
    // Leaves before any name or attribute text is built, which keeps the call cheap when DEBUG is
    // off. The null check on the message comes earlier and therefore throws whatever the log
    // level.
    if (log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) {
        return;
    }
    // The 32-bit ids are deprecated in the schema but still what the header carries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    log->logf(util::Log::LOG_DEBUG,
              "%s: sender=%s senderid=0x%08x target=%s targetid=0x%08x meptype=%s priority=%s messageid=%u "
              "contenttype=%s errorcode=%s timestamp=%ld contentlength=%lu attributes=%s",
              label, entityTypeName(message->sender).c_str(), static_cast<unsigned>(message->senderid),
              entityTypeName(message->target).c_str(), static_cast<unsigned>(message->targetid),
              mepTypeName(message->meptype).c_str(), priorityName(message->priority).c_str(), message->messageid,
              contentTypeName(message->contenttype).c_str(), errorCodeName(message->errorcode).c_str(),
              static_cast<long>(message->timestamp), static_cast<unsigned long>(message->messagecontent.len),
              format_attributes(message->attributes, message->n_attributes).c_str());
#pragma GCC diagnostic pop
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
