/*
 * Turns a message header that carries an error code into an exception whose text names the code
 * and, where readable, adds the sender's own message. That message is a second protobuf packed
 * into the header's content; when it is absent, unparsable or in another code page, the text says
 * so instead.
 */
#include "agent/communication/ResponseErrorException.h"

#include <cstring>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "protocols/dispatching.pb-c.h"
#include "util/Ccsid.h"
#include "util/IllegalStateException.h"
#include "util/Preconditions.h"
#include "util/protobuf/ProtobufLog.h"

namespace agent {
namespace communication {

namespace {

std::string getErrorMessage(const Protocols__Dispatching__Message* message, MessageAllocator& allocator) {
    KESTROVA_REQUIRE_STATE_TEXT(message->has_errorcode, "message->has_errorcode");
    KESTROVA_REQUIRE_STATE_TEXT(message->errorcode != PROTOCOLS__DISPATCHING__ERROR__CODE__NO_ERROR,
                                "message->errorcode != PROTOCOLS__DISPATCHING__ERROR__CODE__NO_ERROR");
    std::string text = "received message with error code: " + dispatcher::errorCodeName(message->errorcode);
    if (message->messagecontent.len == 0) {
        return text + " - no error message provided by sender";
    }
    auto* string = reinterpret_cast<Protocols__Dispatching__String*>(
        util::protobuf::unpackMessage(&protocols__dispatching__string__descriptor, allocator.getProtobufCAllocator(),
                                      message->messagecontent.len, message->messagecontent.data));
    if (string == nullptr) {
        return text + " - unable to parse error message from sender";
    }
    // The bytes are taken over without conversion, so for other code pages only the number is
    // reported.
    if (string->ccsid != util::ccsid::CCSID_UTF8 && string->ccsid != util::ccsid::CCSID_ASCII7) {
        text += " - sender's message in unsupported code page " + std::to_string(string->ccsid);
    } else if (!string->has_value) {
        text += " - no error message provided by sender";
    } else {
        const auto* bytes = reinterpret_cast<const char*>(string->value.data);
        // The value is a counted byte field that need not end in a zero. strnlen stops at the
        // first zero or at len, so the five bytes a, b, c, 0, 0 give "abc".
        text += " - sender's message: " + std::string(bytes, bytes != nullptr ? strnlen(bytes, string->value.len) : 0);
    }
    // Must come after the text has copied the bytes, which belong to the unpacked message.
    MessageAllocator::freeUnpacked(&string->base);
    return text;
}

}  // namespace

// The base is initialised first, so the checks in getErrorMessage come before errorcode is stored.
ResponseErrorException::ResponseErrorException(const Protocols__Dispatching__Message* header,
                                               MessageAllocator& allocator)
    : DispatcherException(getErrorMessage(header, allocator)), errorCode_(header->errorcode) {}

}  // namespace communication
}  // namespace agent
