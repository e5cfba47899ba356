/*
 * Creates version 3 links, which carry a pathInfo besides the fields of version 2, by running the
 * shared parsers and record helper with the version 3 kind.
 */
#include "correlation/linking/VemorV3Link.h"

namespace correlation {

std::unique_ptr<VemorV3Link> VemorV3Link::createOutgoing(const LinkProperties& properties, int32_t linkId,
                                                         int32_t pathInfo) {
    // The helper leaves pathInfo at -1, so it is set afterwards.
    VemorLinkRecord record = outgoingRecord(3, properties, linkId);
    record.pathInfo = pathInfo;
    return std::unique_ptr<VemorV3Link>(new VemorV3Link(record));
}

std::unique_ptr<VemorV3Link> VemorV3Link::fromString(int32_t tenantId, int32_t clusterId, const char* text) {
    VemorLinkRecord record;
    // A version 2 text also ends here with null, as the parser compares the version with the
    // kind's.
    if (!parseVemorText(kVemorLinkV3, tenantId, clusterId, text, record)) return nullptr;
    return std::unique_ptr<VemorV3Link>(new VemorV3Link(record));
}

std::unique_ptr<VemorV3Link> VemorV3Link::fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                                   int32_t length) {
    VemorLinkRecord record;
    if (!parseVemorBlob(kVemorLinkV3, tenantId, clusterId, bytes, length, record)) return nullptr;
    return std::unique_ptr<VemorV3Link>(new VemorV3Link(record));
}

// Overridden so that the copy is again a VemorV3Link, not the base class.
std::unique_ptr<Link> VemorV3Link::clone() const { return std::unique_ptr<VemorV3Link>(new VemorV3Link(record_)); }

}  // namespace correlation
