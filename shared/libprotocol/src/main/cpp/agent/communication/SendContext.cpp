/*
 * Renders a SendContext as a single line of text for the log. describeMessage writes the target
 * id, priority and sub-agent id first, then walks the attributes in order and picks the form of
 * each key and value by the alternative its variant holds. The entity type of the target is not
 * shown, so a server and a collector with the same id look alike.
 */
#include "agent/communication/SendContext.h"

#include <cstring>

namespace agent {
namespace communication {

namespace {

// A key outside 1 to 4 becomes UNKNOWN, and its number does not reach the log.
const char* enumKeyName(AttributeKey key) {
    switch (key) {
        case 1:
            return "IN";
        case 2:
            return "OUT";
        case 3:
            return "IN-IBMMQ";
        case 4:
            return "OUT_IBMMQ";
        default:
            return "UNKNOWN";
    }
}

// The text up to its first NUL byte, as the log line shows it.
std::string asText(const util::EncodedString& value) { return std::string(value.data(), std::strlen(value.data())); }

}  // namespace

std::string describeMessage(const SendContext& sendContext) {
    std::string out = "Target(" + std::to_string(sendContext.getTarget().getId()) + ") Priority(" +
                      std::to_string(sendContext.priority) + ") SubAgentId(" + std::to_string(sendContext.subAgentId) +
                      ") ";
    if (sendContext.attributes.empty()) {
        return out + "No Attributes";
    }
    out += "AttributeCnt(" + std::to_string(sendContext.attributes.size()) + "): ";
    static const char hexDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sendContext.attributes.size(); ++i) {
        const SendContext::Attribute& attribute = sendContext.attributes[i];
        if (i > 0) {
            out += ", ";
        }
        out += std::to_string(i + 1) + ":";
        // get_if yields null when the variant holds the other alternative, so the std::get in the
        // else branch finds the type it asks for.
        if (const auto* key = std::get_if<util::EncodedString>(&attribute.key)) {
            out += "STRKEY('" + asText(*key) + "',ccsid:" + std::to_string(key->ccsid()) + ")";
        } else {
            out += std::string("ENUMKEY(") + enumKeyName(std::get<AttributeKey>(attribute.key)) + ")";
        }
        out += "=";
        if (const auto* value = std::get_if<util::EncodedString>(&attribute.value)) {
            out += "STRVAL('" + asText(*value) + "',ccsid:" + std::to_string(value->ccsid()) + ")";
        } else {
            const std::string& bytes = std::get<std::string>(attribute.value);
            out += "BYTES(";
            if (bytes.empty()) {
                out += "empty";
            }
            // The unsigned type keeps the shift from giving a negative index for bytes above 0x7f;
            // 0xff gives 15 and 15, hence "ff".
            for (unsigned char byte : bytes) {
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0x0f];
            }
            out += ")";
        }
    }
    return out;
}

}  // namespace communication
}  // namespace agent
