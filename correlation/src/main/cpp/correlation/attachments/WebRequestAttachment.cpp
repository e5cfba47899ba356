#include "correlation/attachments/WebRequestAttachment.h"

namespace correlation {

namespace {

const int16_t STEP_FEATURE_FLAGS = CUSTOM_STEP;
const int16_t STEP_PROXY_ADDRESSES = CUSTOM_STEP - 1;
const int16_t STEP_REMOTE_ADDRESS = CUSTOM_STEP - 2;

const int8_t APPLICATION_ID = WebRequestAttachment::APPLICATION_ID;
const int8_t SERVER_NAME = WebRequestAttachment::SERVER_NAME;
const int8_t CONTEXT_ROOT = WebRequestAttachment::CONTEXT_ROOT;

const AttachmentFieldRow ROWS[] = {
    {0, "WEBREQUEST_CLIENT_IP", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "WEBREQUEST_REQUEST_METHOD", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "WEBREQUEST_URI", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "WEBREQUEST_QUERY_STRING", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
    {4, "WEBREQUEST_HTTP_TAG", FieldKind::STRING, 5, 0, -1, -1, nullptr, 0},
    {5, "WEBREQUEST_REQUESTED_HOSTNAME", FieldKind::STRING, 11, 0, -1, -1, nullptr, 0},
    {6, "WEBREQUEST_REQUEST_HEADER_SIZE", FieldKind::INT32, 6, 0, -1, -1, nullptr, -1},
    {7, "WEBREQUEST_REQUEST_BODY_SIZE", FieldKind::INT32, 7, 0, -1, -1, nullptr, -1},
    {8, "WEBREQUEST_REQUEST_HEADERS", FieldKind::HEADERS, 8, FIELD_STARTED_STAYS, -1, 26, "! requestHeadersComplex", 0},
    {9, "WEBREQUEST_FORWARDED_FOR", FieldKind::STRING_LIST, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {10, "WEBREQUEST_REMOTE_ADRESS", FieldKind::STRING, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {11, "WEBREQUEST_REQUEST_ATTRIBUTES", FieldKind::KEY_VALUE, 9, 0, -1, -1, nullptr, 0},
    {12, "WEBREQUEST_SESSION_ENTRIES", FieldKind::KEY_VALUE, 23, 0, -1, -1, nullptr, 0},
    {14, "WEBREQUEST_RESPONSE_STATUS", FieldKind::INT32, 15, FIELD_FINAL, -1, -1, nullptr, -1},
    {15, "WEBREQUEST_RESPONSE_HEADER_SIZE", FieldKind::INT32, 16, FIELD_FINAL, -1, -1, nullptr, -1},
    {16, "WEBREQUEST_RESPONSE_BODY_SIZE", FieldKind::INT32, 17, FIELD_FINAL, -1, -1, nullptr, -1},
    {18, "WEBREQUEST_APPLICATION_ID", FieldKind::STRING, 21, FIELD_FINAL, APPLICATION_ID, -1, nullptr, 0},
    {19, "WEBREQUEST_RESPONSE_HEADERS", FieldKind::HEADERS, 18, FIELD_FINAL | FIELD_STARTED_STAYS, -1, 27,
     "! responseHeadersComplex", 0},
    {20, "WEBREQUEST_REQUEST_PARAMETERS", FieldKind::KEY_VALUES, 19, 0, -1, -1, nullptr, 0},
    {21, "WEBREQUEST_REQUEST_COOKIES", FieldKind::KEY_VALUES, 14, 0, -1, -1, nullptr, 0},
    {22, "WEBREQUEST_SERVER_VARIABLES", FieldKind::KEY_VALUES, 22, 0, -1, -1, nullptr, 0},
    {26, "WEBREQUEST_SERVERNAME", FieldKind::STRING, 26, FIELD_NEEDS_FLAG, SERVER_NAME, -1, nullptr, 0},
    {27, "WEBREQUEST_CONTEXTROOT", FieldKind::STRING, 27, FIELD_NEEDS_FLAG, CONTEXT_ROOT, -1, nullptr, 0},
    {29, "WEBREQUEST_WILLHAVE_SERVERNAME", FieldKind::ANNOUNCEMENT, 0, 0, SERVER_NAME, -1, nullptr, 0},
    {30, "WEBREQUEST_WILLHAVE_CONTEXTROOT", FieldKind::ANNOUNCEMENT, 0, 0, CONTEXT_ROOT, -1, nullptr, 0},
    {31, "WEBREQUEST_WILLHAVE_APPLICATIONID", FieldKind::ANNOUNCEMENT, 0, 0, APPLICATION_ID, -1, nullptr, 0},
    {108, "WEBREQUEST_REQUEST_HEADERS_MAP", FieldKind::HEADER_MAP, 0, 0, -1, 8,
     "! requestHeadersComplex && ! requestHeaders", 0},
    {119, "WEBREQUEST_RESPONSE_HEADERS_MAP", FieldKind::HEADER_MAP, 0, FIELD_FINAL, -1, 17,
     "! responseHeadersComplex && ! responseHeaders", 0},
};

// Feature flags; the request fields; headers, attributes, session entries,
// cookies, server variables, parameters; server name, context root; the
// derived addresses; the response fields (final rows).
const int16_t WRITE_ORDER[] = {
    STEP_FEATURE_FLAGS,  0,  1,  2,  3,  4, 5, 6, 7, 8, 11, 12, 19, 20, 18, 21, 22, STEP_PROXY_ADDRESSES,
    STEP_REMOTE_ADDRESS, 13, 14, 15, 16, 17};

const AttachmentLogItem LOG[] = {
    {2, "uri=", false},
    {0, ",clientIP=", false},
    {1, ",requestMethod=", false},
    {3, ",queryString=", false},
    {4, ",httpTag=", false},
    {5, ",requestedHostname=", false},
    {7, ",requestBodySize=", false},
    {6, ",requestHeaderSize=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(22, "WebRequestAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 14, ROWS, WRITE_ORDER, 0, LOG,
              ",other values not implemented yet", SamplingKeyRule::URL, {2, 1});

}  // namespace

const AttachmentKind& WebRequestAttachment::kind() { return kindOf<TABLE>(); }

bool WebRequestAttachment::hasApplicationId() const { return slotOf(18).text.hasContent(); }

bool WebRequestAttachment::getApplicationId(util::HashableString& out) const {
    out = slotOf(18).text;
    return out.hasContent();
}

void WebRequestAttachment::setApplicationId(const util::HashableString& applicationId) {
    markFieldSet(18, APPLICATION_ID);
    slotOf(18).text = applicationId;
    slotOf(18).set = true;
    setChanged(true);
}

bool WebRequestAttachment::getServerName(util::HashableString& out) const {
    out = slotOf(26).text;
    return out.hasContent();
}

void WebRequestAttachment::setServerName(const util::HashableString& serverName) {
    slotOf(26).text = serverName;
    slotOf(26).set = true;
    setChanged(true);
}

bool WebRequestAttachment::getRequestedHostname(util::HashableString& out) const {
    if (!slotOf(5).set) return false;
    out = slotOf(5).text;
    return true;
}

void WebRequestAttachment::setRequestedHostname(const util::HashableString& hostname) {
    slotOf(5).text = hostname;
    slotOf(5).set = true;
    setChanged(true);
}

bool WebRequestAttachment::getForwardedForAndRemoteAddress(std::vector<util::HashableString>& forwardedFor,
                                                           util::HashableString& remoteAddress) const {
    const Slot& list = slotOf(9);
    if (list.list) {
        forwardedFor = *list.list;
    } else {
        forwardedFor.clear();
    }
    remoteAddress = slotOf(10).text;
    return !forwardedFor.empty() || remoteAddress.hasContent();
}

void WebRequestAttachment::setRemoteAddressContainer(const util::IpContainer& address) {
    remoteAddress_.reset(new util::IpContainer(address));
    setChanged(true);
}

void WebRequestAttachment::setForwardedFor(const std::vector<util::IpContainer>& proxies) {
    std::unique_ptr<std::vector<util::IpContainer>> copy(new std::vector<util::IpContainer>(proxies));
    markFieldSet(9, PROXY_ADDRESSES);
    proxyAddresses_ = std::move(copy);
    setChanged(true);
}

void WebRequestAttachment::writeContainer(const util::IpContainer& container, int32_t field,
                                          AttachmentMessageEncoder& message) {
    // Neither an address nor a port: nothing to say.
    if (container.getAddresses().empty() && container.getPort() < 0) return;
    message.putIpContainer(field, &container, -1);
}

void WebRequestAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step == STEP_FEATURE_FLAGS) {
        // Seven flags; the last written reads first.
        AttachmentMessageEncoder flags = message.start(99);
        flags.putInt32(7, isLateFlagSet(PROXY_ADDRESSES) ? 1 : 0);
        flags.putInt32(6, isLateFlagSet(CONTEXT_ROOT) ? 1 : 0);
        flags.putInt32(5, isLateFlagSet(SERVER_NAME) ? 1 : 0);
        flags.putInt32(4, isLateFlagSet(APPLICATION_ID) ? 1 : 0);
        flags.putInt32(3, 1);
        flags.putInt32(2, 1);
        flags.putInt32(1, 1);
        flags.finish();
    } else if (step == STEP_PROXY_ADDRESSES) {
        if (!isLateFlagSet(PROXY_ADDRESSES) || !proxyAddresses_) return;
        for (size_t i = proxyAddresses_->size(); i > 0; --i) writeContainer((*proxyAddresses_)[i - 1], 28, message);
    } else if (step == STEP_REMOTE_ADDRESS) {
        if (remoteAddress_ && remoteAddress_->isResolved()) writeContainer(*remoteAddress_, 29, message);
    }
}

}  // namespace correlation
