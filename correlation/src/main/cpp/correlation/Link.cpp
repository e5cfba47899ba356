/*
 * Chooses the parser for a received link and writes a link in the forms a caller asks for. In
 * classic mode only the classic parser is tried; otherwise the leading version mark decides, and
 * input without a known mark goes to the version 4 parser. A parser that returns null hands the
 * input on to ForeignLink, while an exception from it passes through to the caller.
 */
#include "correlation/Link.h"

#include <cstring>

#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/OrdwinLink.h"
#include "correlation/linking/TraceContextLink.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorLinkRecord.h"
#include "correlation/linking/VemorV3Link.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/Ccsid.h"
#include "util/HashableString.h"

namespace correlation {

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

std::unique_ptr<Link> Link::fromString(bool classicMode, int32_t tenantId, int32_t clusterId,
                                       const LinkTextInput& input) {
    const char* text = input.link;
    std::unique_ptr<Link> link;
    if (classicMode) {
        link = OrdwinLink::fromString(clusterId, text);
    } else if (text != nullptr && strnlen(text, 5) >= 5 && startsWith(text, "FW2;")) {
        link = VemorLink::fromString(tenantId, clusterId, text);
    } else if (text != nullptr && strnlen(text, 5) >= 5 && startsWith(text, "FW3;")) {
        link = VemorV3Link::fromString(tenantId, clusterId, text);
    } else {
        link = VemorV4Link::fromString(tenantId, clusterId, text, input.customTagType);
    }
    if (link) return link;
    return ForeignLink::fromString(text, util::ccsid::CCSID_UTF8);
}

std::unique_ptr<Link> Link::fromBlob(bool classicMode, int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                     int32_t length) {
    std::unique_ptr<Link> link;
    if (classicMode) {
        link = OrdwinLink::fromBlob(clusterId, bytes, length);
    } else if (bytes != nullptr && length == 28 && readLinkWord(bytes) == 2) {
        link = VemorLink::fromBlob(tenantId, clusterId, bytes, length);
    } else if (bytes != nullptr && length == 32 && readLinkWord(bytes) == 3) {
        link = VemorV3Link::fromBlob(tenantId, clusterId, bytes, length);
    } else {
        link = VemorV4Link::fromBlob(tenantId, clusterId, bytes, length);
    }
    if (link) return link;
    return ForeignLink::fromBlob(bytes, length);
}

std::unique_ptr<TraceContextLink> Link::fromTraceContext(int32_t tenantId, int32_t clusterId,
                                                         const LinkTextInput& input) {
    return TraceContextLink::fromTraceContext(tenantId, clusterId, input);
}

bool Link::serialize(const Link& link, LinkSerializeRequest& request) {
    bool ran = false;
    if (request.traceParent != nullptr) {
        link.toTraceParent(*request.traceParent);
        ran = true;
    }
    if (request.traceState != nullptr) {
        link.toTraceState(*request.traceState);
        ran = true;
    }
    if (request.string != nullptr) {
        link.toString(*request.string);
        ran = true;
    }
    // The blob is written only when a place for its length is given and no array is set yet; an
    // array already there is left alone and does not count as a form written.
    if (request.blob == nullptr && request.blobLength != nullptr) {
        request.blob = link.toBlob(*request.blobLength);
        ran = true;
    }
    return ran;
}

void Link::toTraceState(util::HashableString& out) const {
    // toString is virtual, so each kind's own string form lands in out before the prefix is put in
    // front and the ccsid set to ASCII7.
    toString(out);
    out = util::HashableString("qv=" + out.text(), util::ccsid::CCSID_ASCII7);
}

}  // namespace correlation
