/*
 * Carries W3C Trace Context headers as a link and hands most of the Link interface to an embedded
 * agent link. On the way in, fromTraceContext splits the tracestate, parses the own entry into the
 * embedded link and drops a traceparent of the wrong layout. On the way out, createOutgoing copies
 * both strings from the parent link and adds a new parent id and embedded link, from which
 * toTraceParent and toTraceState write the headers. Without an embedded link, getServerId and
 * toBlob throw, while the protostream methods write nothing.
 */
#include "correlation/linking/TraceContextLink.h"

#include <cstring>
#include <exception>

#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/UnsupportedOperationException.h"

namespace correlation {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII within the length and member bounds.
bool isAcceptableTraceState(const char* text, size_t length) {
    if (length > TraceContextLink::MAXIMUM_TRACE_STATE_LENGTH) return false;
    size_t members = 0;
    bool inMember = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Bytes above 0x7f fail whether char is signed or not: they are negative in one case and
        // above 0x7e in the other.
        if (c < 0x20 || c > 0x7e) return false;
        if (c == ',') {
            inMember = false;
        } else if (!isBlank(c) && !inMember) {
            inMember = true;
            // Counted at a member's first non-blank, so empty members are free: "a=1,,b=2" counts
            // two. The 33rd member rejects the text.
            if (++members > TraceContextLink::MAXIMUM_TRACE_STATE_MEMBERS) return false;
        }
    }
    return true;
}

// The text without trailing blanks and one trailing ",".
void trimListEnd(std::string& text) {
    while (!text.empty() && isBlank(text.back())) text.pop_back();
    // Needed when the own entry was last: "a=1,qv=x" leaves "a=1," once that entry is cut out.
    if (!text.empty() && text.back() == ',') text.pop_back();
    while (!text.empty() && isBlank(text.back())) text.pop_back();
}

}  // namespace

std::unique_ptr<TraceContextLink> TraceContextLink::createOutgoing(const std::string& parentId, const Link* parent,
                                                                   std::unique_ptr<Link> embedded) {
    // The cast yields null for a null parent and for a link of another class; both start with
    // empty header strings.
    const TraceContextLink* context = dynamic_cast<const TraceContextLink*>(parent);
    return std::unique_ptr<TraceContextLink>(
        new TraceContextLink(context != nullptr ? context->traceParent_ : std::string(),
                             context != nullptr ? context->traceState_ : std::string(), parentId, std::move(embedded)));
}

std::unique_ptr<TraceContextLink> TraceContextLink::fromTraceContext(int32_t tenantId, int32_t clusterId,
                                                                     const LinkTextInput& input) {
    std::string others;
    std::string own;
    splitTraceState(input.traceState, others, own);
    std::unique_ptr<Link> embedded;
    if (!own.empty()) {
        LinkTextInput ownInput;
        // ownInput borrows own's characters, so own must stay unchanged until fromString returns.
        ownInput.link = own.c_str();
        embedded = Link::fromString(false, tenantId, clusterId, ownInput);
    }
    std::string traceParent = input.traceParent != nullptr ? std::string(input.traceParent) : std::string();
    // A bad traceparent doesn't cost the embedded link: the string becomes empty, and
    // toTraceParent then writes nothing.
    if (!isValidTraceParent(traceParent)) traceParent.clear();
    return std::unique_ptr<TraceContextLink>(
        new TraceContextLink(std::move(traceParent), std::move(others), std::string(), std::move(embedded)));
}

void TraceContextLink::splitTraceState(const char* text, std::string& others, std::string& own) {
    others.clear();
    own.clear();
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    // Kept as a flag, not an early return, because the own entry is still extracted from a text
    // whose other entries are dropped.
    const bool acceptable = isAcceptableTraceState(text, length);
    // The first member whose key is "qv": at the start, or after "," and blanks.
    size_t start = std::string::npos;
    bool memberStart = true;
    for (size_t i = 0; i < length; ++i) {
        if (memberStart && !isBlank(text[i])) {
            // i is below length, so the subtraction can't wrap, and the comparison stays inside
            // the text. In "xqv=1" the "x" has already ended the member start, so nothing matches.
            if (length - i >= 3 && std::memcmp(text + i, "qv=", 3) == 0) {
                start = i;
                break;
            }
            memberStart = false;
        }
        // Comes after the check above, so that a comma standing in an empty member opens the next
        // one again.
        if (text[i] == ',') memberStart = true;
    }
    if (start == std::string::npos) {
        if (acceptable) {
            others.assign(text, length);
            trimListEnd(others);
        }
        return;
    }
    const char* comma = static_cast<const char*>(std::memchr(text + start, ',', length - start));
    // In "a=1,qv=xy,b=2" start is 4 and end is 9, so own gets the 2 characters from offset 7,
    // "xy".
    const size_t end = comma != nullptr ? static_cast<size_t>(comma - text) : length;
    own.assign(text + start + 3, end - start - 3);
    while (!own.empty() && isBlank(own.back())) own.pop_back();
    // A value that is no printable text cannot be the agent's and must not travel on.
    for (char c : own) {
        if (c < 0x20 || c > 0x7e) {
            own.clear();
            break;
        }
    }
    if (!acceptable) return;
    // The part in front keeps its comma, which joins it to the part behind: "a=1," and "b=2"
    // become "a=1,b=2".
    others.assign(text, start);
    if (comma != nullptr) others.append(comma + 1, length - end - 1);
    trimListEnd(others);
}

bool TraceContextLink::isValidTraceParent(const std::string& text) {
    if (text.size() != TRACE_PARENT_LENGTH) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The dashes follow the 2 version digits, the 32 of the trace id (3 to 34) and the 16 of
        // the parent id (36 to 51); the flags take 53 and 54.
        const bool dash = i == 2 || i == 35 || i == 52;
        if (dash ? text[i] != '-' : !isLowerHex(text[i])) return false;
    }
    return true;
}

TraceContextLink::~TraceContextLink() = default;

std::unique_ptr<Link> TraceContextLink::clone() const {
    // The embedded link is cloned too, as each link owns its own.
    return std::unique_ptr<TraceContextLink>(
        new TraceContextLink(traceParent_, traceState_, parentId_, embedded_ ? embedded_->clone() : nullptr));
}

std::string TraceContextLink::describe() const {
    std::string form;
    if (embedded_) {
        // Writing the string form may throw; the embedded link's description then stands in, so
        // that logging still gets a text.
        try {
            util::HashableString text;
            embedded_->toString(text);
            form = text.text();
        } catch (const std::exception&) {
            form = embedded_->describe();
        }
    }
    return "TraceContextLink[" + form + "]";
}

int32_t TraceContextLink::getServerId() const {
    if (embedded_) return embedded_->getServerId();
    throw util::UnsupportedOperationException("TraceContextLink doesn't provide a server ID");
}

void TraceContextLink::fillProtostream(SubPathMetaDataMessageEncoder& encoder) const {
    if (embedded_) embedded_->fillProtostream(encoder);
}

void TraceContextLink::fillProtostream(NodeMessageEncoder& encoder) const {
    if (embedded_) embedded_->fillProtostream(encoder);
}

void TraceContextLink::toTraceState(util::HashableString& out) const {
    if (!embedded_) {
        out = util::HashableString(traceState_, util::ccsid::CCSID_ASCII7);
        return;
    }
    // out first serves as the buffer for the embedded link's form and is then replaced by the
    // whole header value.
    embedded_->toString(out);
    std::string text = "qv=" + out.text();
    if (!traceState_.empty()) text += "," + traceState_;
    out = util::HashableString(text, util::ccsid::CCSID_ASCII7);
}

void TraceContextLink::toTraceParent(util::HashableString& out) const {
    // Leaves out as the caller passed it.
    if (!isValidTraceParent(traceParent_)) return;
    // Replaces the received parent id, offsets 36 to 51, and keeps version, trace id and flags.
    // parentId_ goes in unchecked, so createOutgoing's caller must supply 16 lower-case
    // hexadecimal digits.
    const std::string text = traceParent_.substr(0, 2) + "-" + traceParent_.substr(3, 32) + "-" + parentId_ + "-" +
                             traceParent_.substr(53, 2);
    out = util::HashableString(text, util::ccsid::CCSID_ASCII7);
}

uint8_t* TraceContextLink::toBlob(int32_t& length) const {
    if (embedded_) return embedded_->toBlob(length);
    throw util::UnsupportedOperationException("TraceContextLink::toBlob: no embeddedQvLink available");
}

}  // namespace correlation
