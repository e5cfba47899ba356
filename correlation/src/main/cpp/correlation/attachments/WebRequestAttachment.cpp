/*
 * Describes the fields of a served web request in a table and adds what the table cannot express.
 * Values set by field id and values set through the accessors here land in the same inherited
 * slots, while the derived client and proxy addresses live in two containers of their own. A write
 * follows WRITE_ORDER: row entries are handled from the table, and the three STEP_ entries lead to
 * writeCustomStep. Late flags tie the two sides together: setters and announcements raise them,
 * and the feature flags report them in the message. Setters that obey the late-field rule must
 * mark the field before they store its value.
 */
#include "correlation/attachments/WebRequestAttachment.h"

namespace correlation {

namespace {

// The steps share WRITE_ORDER with row positions, so their values must differ from each other and
// from every row's position; they count down from CUSTOM_STEP for that reason.
const int16_t STEP_FEATURE_FLAGS = CUSTOM_STEP;
const int16_t STEP_PROXY_ADDRESSES = CUSTOM_STEP - 1;
const int16_t STEP_REMOTE_ADDRESS = CUSTOM_STEP - 2;

// Late flag numbers under short names for the late flag column. They are not field ids: plain
// APPLICATION_ID is flag 0, while field::APPLICATION_ID is id 18. Mixing the two up in a row would
// point it at the wrong flag. Inside the member functions below, the plain names mean the class's
// own enumerators, which have the same values.
const int8_t APPLICATION_ID = WebRequestAttachment::APPLICATION_ID;
const int8_t SERVER_NAME = WebRequestAttachment::SERVER_NAME;
const int8_t CONTEXT_ROOT = WebRequestAttachment::CONTEXT_ROOT;

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: WRITE_ORDER, LOG, the sampling rows and the
// accessors below find a name's row by row<...> at compile time; the
// other-form column names the other form's field.
namespace field {
// The numbers have gaps, so an id and its row position drift apart: RESPONSE_STATUS has id 14 but
// stands at position 13, because no row has id 13. Code that needs a position must go through
// row<...>, and code that needs a slot through idOf<...>.
enum Id : ATTACHMENT_FIELD_ID {
    CLIENT_IP = 0,
    REQUEST_METHOD = 1,
    URI = 2,
    QUERY_STRING = 3,
    HTTP_TAG = 4,
    REQUESTED_HOSTNAME = 5,
    REQUEST_HEADER_SIZE = 6,
    REQUEST_BODY_SIZE = 7,
    REQUEST_HEADERS = 8,
    FORWARDED_FOR = 9,
    REMOTE_ADDRESS = 10,
    REQUEST_ATTRIBUTES = 11,
    SESSION_ENTRIES = 12,
    RESPONSE_STATUS = 14,
    RESPONSE_HEADER_SIZE = 15,
    RESPONSE_BODY_SIZE = 16,
    APPLICATION_ID = 18,
    RESPONSE_HEADERS = 19,
    REQUEST_PARAMETERS = 20,
    REQUEST_COOKIES = 21,
    SERVER_VARIABLES = 22,
    SERVER_NAME = 26,
    CONTEXT_ROOT = 27,
    // The three WILL_HAVE fields carry no value of their own. Their rows have wire field 0 and
    // name the late flag of the field they announce, so a caller can promise a server name,
    // context root or application id before its value is known.
    WILL_HAVE_SERVER_NAME = 29,
    WILL_HAVE_CONTEXT_ROOT = 30,
    WILL_HAVE_APPLICATION_ID = 31,
    // The map form of the headers has the id of the other form plus 100: 8 becomes 108 and 19
    // becomes 119. In the table the two forms of a pair name each other in the other-form column,
    // so a change to one id must keep that link intact.
    REQUEST_HEADERS_MAP = 108,
    RESPONSE_HEADERS_MAP = 119,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::CLIENT_IP, "WEBREQUEST_CLIENT_IP", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {field::REQUEST_METHOD, "WEBREQUEST_REQUEST_METHOD", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {field::URI, "WEBREQUEST_URI", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {field::QUERY_STRING, "WEBREQUEST_QUERY_STRING", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
    {field::HTTP_TAG, "WEBREQUEST_HTTP_TAG", FieldKind::STRING, 5, 0, -1, -1, nullptr, 0},
    {field::REQUESTED_HOSTNAME, "WEBREQUEST_REQUESTED_HOSTNAME", FieldKind::STRING, 11, 0, -1, -1, nullptr, 0},
    {field::REQUEST_HEADER_SIZE, "WEBREQUEST_REQUEST_HEADER_SIZE", FieldKind::INT32, 6, 0, -1, -1, nullptr, -1},
    {field::REQUEST_BODY_SIZE, "WEBREQUEST_REQUEST_BODY_SIZE", FieldKind::INT32, 7, 0, -1, -1, nullptr, -1},
    {field::REQUEST_HEADERS, "WEBREQUEST_REQUEST_HEADERS", FieldKind::HEADERS, 8, FIELD_STARTED_STAYS, -1,
     field::REQUEST_HEADERS_MAP, "! requestHeadersComplex", 0},
    {field::FORWARDED_FOR, "WEBREQUEST_FORWARDED_FOR", FieldKind::STRING_LIST, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::REMOTE_ADDRESS, "WEBREQUEST_REMOTE_ADRESS", FieldKind::STRING, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::REQUEST_ATTRIBUTES, "WEBREQUEST_REQUEST_ATTRIBUTES", FieldKind::KEY_VALUE, 9, 0, -1, -1, nullptr, 0},
    {field::SESSION_ENTRIES, "WEBREQUEST_SESSION_ENTRIES", FieldKind::KEY_VALUE, 23, 0, -1, -1, nullptr, 0},
    {field::RESPONSE_STATUS, "WEBREQUEST_RESPONSE_STATUS", FieldKind::INT32, 15, FIELD_FINAL, -1, -1, nullptr, -1},
    {field::RESPONSE_HEADER_SIZE, "WEBREQUEST_RESPONSE_HEADER_SIZE", FieldKind::INT32, 16, FIELD_FINAL, -1, -1, nullptr,
     -1},
    {field::RESPONSE_BODY_SIZE, "WEBREQUEST_RESPONSE_BODY_SIZE", FieldKind::INT32, 17, FIELD_FINAL, -1, -1, nullptr,
     -1},
    {field::APPLICATION_ID, "WEBREQUEST_APPLICATION_ID", FieldKind::STRING, 21, FIELD_FINAL, APPLICATION_ID, -1,
     nullptr, 0},
    {field::RESPONSE_HEADERS, "WEBREQUEST_RESPONSE_HEADERS", FieldKind::HEADERS, 18, FIELD_FINAL | FIELD_STARTED_STAYS,
     -1, field::RESPONSE_HEADERS_MAP, "! responseHeadersComplex", 0},
    {field::REQUEST_PARAMETERS, "WEBREQUEST_REQUEST_PARAMETERS", FieldKind::KEY_VALUES, 19, 0, -1, -1, nullptr, 0},
    {field::REQUEST_COOKIES, "WEBREQUEST_REQUEST_COOKIES", FieldKind::KEY_VALUES, 14, 0, -1, -1, nullptr, 0},
    {field::SERVER_VARIABLES, "WEBREQUEST_SERVER_VARIABLES", FieldKind::KEY_VALUES, 22, 0, -1, -1, nullptr, 0},
    {field::SERVER_NAME, "WEBREQUEST_SERVERNAME", FieldKind::STRING, 26, FIELD_NEEDS_FLAG, SERVER_NAME, -1, nullptr, 0},
    {field::CONTEXT_ROOT, "WEBREQUEST_CONTEXTROOT", FieldKind::STRING, 27, FIELD_NEEDS_FLAG, CONTEXT_ROOT, -1, nullptr,
     0},
    {field::WILL_HAVE_SERVER_NAME, "WEBREQUEST_WILLHAVE_SERVERNAME", FieldKind::ANNOUNCEMENT, 0, 0, SERVER_NAME, -1,
     nullptr, 0},
    {field::WILL_HAVE_CONTEXT_ROOT, "WEBREQUEST_WILLHAVE_CONTEXTROOT", FieldKind::ANNOUNCEMENT, 0, 0, CONTEXT_ROOT, -1,
     nullptr, 0},
    {field::WILL_HAVE_APPLICATION_ID, "WEBREQUEST_WILLHAVE_APPLICATIONID", FieldKind::ANNOUNCEMENT, 0, 0,
     APPLICATION_ID, -1, nullptr, 0},
    {field::REQUEST_HEADERS_MAP, "WEBREQUEST_REQUEST_HEADERS_MAP", FieldKind::HEADER_MAP, 0, 0, -1,
     field::REQUEST_HEADERS, "! requestHeadersComplex && ! requestHeaders", 0},
    {field::RESPONSE_HEADERS_MAP, "WEBREQUEST_RESPONSE_HEADERS_MAP", FieldKind::HEADER_MAP, 0, FIELD_FINAL, -1,
     field::RESPONSE_HEADERS, "! responseHeadersComplex && ! responseHeaders", 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

// A named field's id for the accessors, checked like row<...>.
template <field::Id id>
constexpr ATTACHMENT_FIELD_ID idOf = ROWS[row<id>].id;

// Feature flags; the request fields; headers, attributes, session entries,
// cookies, server variables, parameters; server name, context root; the
// derived addresses; the response fields (final rows).
constexpr int16_t WRITE_ORDER[] = {STEP_FEATURE_FLAGS,
                                   row<field::CLIENT_IP>,
                                   row<field::REQUEST_METHOD>,
                                   row<field::URI>,
                                   row<field::QUERY_STRING>,
                                   row<field::HTTP_TAG>,
                                   row<field::REQUESTED_HOSTNAME>,
                                   row<field::REQUEST_HEADER_SIZE>,
                                   row<field::REQUEST_BODY_SIZE>,
                                   row<field::REQUEST_HEADERS>,
                                   row<field::REQUEST_ATTRIBUTES>,
                                   row<field::SESSION_ENTRIES>,
                                   row<field::REQUEST_COOKIES>,
                                   row<field::SERVER_VARIABLES>,
                                   row<field::REQUEST_PARAMETERS>,
                                   row<field::SERVER_NAME>,
                                   row<field::CONTEXT_ROOT>,
                                   STEP_PROXY_ADDRESSES,
                                   STEP_REMOTE_ADDRESS,
                                   row<field::RESPONSE_STATUS>,
                                   row<field::RESPONSE_HEADER_SIZE>,
                                   row<field::RESPONSE_BODY_SIZE>,
                                   row<field::APPLICATION_ID>,
                                   row<field::RESPONSE_HEADERS>};

// Covers eight request fields only; headers, cookies, addresses and response values do not appear,
// which is what logTail in the table tells the reader of the log.
constexpr AttachmentLogItem LOG[] = {
    {row<field::URI>, "uri=", false},
    {row<field::CLIENT_IP>, ",clientIP=", false},
    {row<field::REQUEST_METHOD>, ",requestMethod=", false},
    {row<field::QUERY_STRING>, ",queryString=", false},
    {row<field::HTTP_TAG>, ",httpTag=", false},
    {row<field::REQUESTED_HOSTNAME>, ",requestedHostname=", false},
    {row<field::REQUEST_BODY_SIZE>, ",requestBodySize=", false},
    {row<field::REQUEST_HEADER_SIZE>, ",requestHeaderSize=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 22;
    kind.name = "WebRequestAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 14;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.logTail = ",other values not implemented yet";
    kind.samplingKey = SamplingKeyRule::URL;
    kind.samplingRows = {row<field::URI>, row<field::REQUEST_METHOD>};
    return kind;
}();

}  // namespace

const AttachmentKind& WebRequestAttachment::kind() { return kindOf<TABLE>(); }

bool WebRequestAttachment::hasApplicationId() const { return slotOf(idOf<field::APPLICATION_ID>).text.hasContent(); }

// Overwrites out even when the result is false, so a caller cannot keep an earlier value in it.
// Content decides the result, not the slot's set mark.
bool WebRequestAttachment::getApplicationId(util::HashableString& out) const {
    out = slotOf(idOf<field::APPLICATION_ID>).text;
    return out.hasContent();
}

void WebRequestAttachment::setApplicationId(const util::HashableString& applicationId) {
    // Comes before the slot is touched: when the id is too late this throws, and the old text, the
    // set mark and the changed state all stay as they were.
    markFieldSet(idOf<field::APPLICATION_ID>, APPLICATION_ID);
    slotOf(idOf<field::APPLICATION_ID>).text = applicationId;
    slotOf(idOf<field::APPLICATION_ID>).set = true;
    // The slot is written directly and not through setField, so the change has to be reported
    // here.
    setChanged(true);
}

bool WebRequestAttachment::getServerName(util::HashableString& out) const {
    out = slotOf(idOf<field::SERVER_NAME>).text;
    return out.hasContent();
}

// Leaves the SERVER_NAME late flag as it is. The row has FIELD_NEEDS_FLAG, so storing a name here
// does not by itself get it sent; the flag has to come from field 26 or from the announcement,
// field 29.
void WebRequestAttachment::setServerName(const util::HashableString& serverName) {
    slotOf(idOf<field::SERVER_NAME>).text = serverName;
    slotOf(idOf<field::SERVER_NAME>).set = true;
    setChanged(true);
}

// Unlike the getters for application id and server name, this one goes by the set mark: a hostname
// that was set to an empty text still gives true, and out stays untouched when the result is
// false.
bool WebRequestAttachment::getRequestedHostname(util::HashableString& out) const {
    if (!slotOf(idOf<field::REQUESTED_HOSTNAME>).set) return false;
    out = slotOf(idOf<field::REQUESTED_HOSTNAME>).text;
    return true;
}

// Needs no markFieldSet, since the row names no late flag (-1).
void WebRequestAttachment::setRequestedHostname(const util::HashableString& hostname) {
    slotOf(idOf<field::REQUESTED_HOSTNAME>).text = hostname;
    slotOf(idOf<field::REQUESTED_HOSTNAME>).set = true;
    setChanged(true);
}

bool WebRequestAttachment::getForwardedForAndRemoteAddress(std::vector<util::HashableString>& forwardedFor,
                                                           util::HashableString& remoteAddress) const {
    const Slot& list = slotOf(idOf<field::FORWARDED_FOR>);
    // The list pointer is null while the slot holds no list; clearing the output then keeps values
    // from an earlier call from passing as this request's. Both outputs are replaced on every
    // call, whatever the result.
    if (list.list) {
        forwardedFor = *list.list;
    } else {
        forwardedFor.clear();
    }
    remoteAddress = slotOf(idOf<field::REMOTE_ADDRESS>).text;
    return !forwardedFor.empty() || remoteAddress.hasContent();
}

void WebRequestAttachment::setRemoteAddressContainer(const util::IpContainer& address) {
    // The copy is made before reset deletes the old container, so it is fine to pass the object
    // that getRemoteAddressContainer returned, and a failed copy leaves the old address in place.
    remoteAddress_.reset(new util::IpContainer(address));
    setChanged(true);
}

void WebRequestAttachment::setForwardedFor(const std::vector<util::IpContainer>& proxies) {
    // Everything that can fail comes before the member changes: a failed copy leaves the late flag
    // alone, and a late call throws in markFieldSet while proxyAddresses_ still holds the old
    // list. The final move cannot throw.
    std::unique_ptr<std::vector<util::IpContainer>> copy(new std::vector<util::IpContainer>(proxies));
    // The FORWARDED_FOR row has no late flag of its own (-1), so the flag for the derived
    // addresses is named here. writeCustomStep checks the same flag before it sends them.
    markFieldSet(idOf<field::FORWARDED_FOR>, PROXY_ADDRESSES);
    proxyAddresses_ = std::move(copy);
    setChanged(true);
}

void WebRequestAttachment::writeContainer(const util::IpContainer& container, int32_t field,
                                          AttachmentMessageEncoder& message) {
    // Neither an address nor a port: nothing to say.
    if (container.getAddresses().empty() && container.getPort() < 0) return;
    message.putIpContainer(field, &container, -1);
}

// Called for the STEP_ entries of WRITE_ORDER. The flags are written whatever has been set, while
// the two address steps may add nothing to the message.
void WebRequestAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step == STEP_FEATURE_FLAGS) {
        // Seven flags; the last written reads first.
        AttachmentMessageEncoder flags = message.start(99);
        // Fields 7 to 4 turn late flags into 1 or 0. With an application id set and a server name
        // announced, fields 4 and 5 are 1 and fields 6 and 7 are 0.
        flags.putInt32(7, isLateFlagSet(PROXY_ADDRESSES) ? 1 : 0);
        flags.putInt32(6, isLateFlagSet(CONTEXT_ROOT) ? 1 : 0);
        flags.putInt32(5, isLateFlagSet(SERVER_NAME) ? 1 : 0);
        flags.putInt32(4, isLateFlagSet(APPLICATION_ID) ? 1 : 0);
        // Fields 3 to 1 are constant and do not depend on the state of the attachment.
        flags.putInt32(3, 1);
        flags.putInt32(2, 1);
        flags.putInt32(1, 1);
        flags.finish();
    } else if (step == STEP_PROXY_ADDRESSES) {
        if (!isLateFlagSet(PROXY_ADDRESSES) || !proxyAddresses_) return;
        // Runs from last to first because what is written last reads first: proxies A, B, C are
        // written as C, B, A and read as A, B, C. The index counts from size down to 1 and is used
        // minus one, since an unsigned index would wrap below 0; an empty list writes nothing.
        for (size_t i = proxyAddresses_->size(); i > 0; --i) writeContainer((*proxyAddresses_)[i - 1], 28, message);
    } else if (step == STEP_REMOTE_ADDRESS) {
        // An address that is not yet resolved is left out of this message. No late flag is
        // involved here, unlike with the proxies.
        if (remoteAddress_ && remoteAddress_->isResolved()) writeContainer(*remoteAddress_, 29, message);
    }
}

}  // namespace correlation
