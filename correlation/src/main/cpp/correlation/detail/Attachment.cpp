/*
 * Gives the answers of a kind that overrides nothing: no log text, no dump, no sampling key or
 * aggregation hash (both 0), no remote host. A kind without a host name ignores the resolved
 * endpoint and port handed to it.
 */
#include "correlation/detail/Attachment.h"

#include <sstream>
#include <stdexcept>

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

std::string fieldIdToString(ATTACHMENT_FIELD_ID id) { return std::to_string(id); }

// The name comes from the virtual getName, so the text names the concrete kind.
void Attachment::throwInvalidFieldId(const Attachment& attachment, ATTACHMENT_FIELD_ID id) {
    std::ostringstream text;
    text << "invalid ATTACHMENT_FIELD_ID " << id << " passed to \"" << attachment.getName() << '"';
    throw std::invalid_argument(text.str());
}

// An unchanged attachment is still written while several nodes hold it or while it is global; the
// encoder plays no part in this default.
bool Attachment::hasContent(const NodeMessageEncoder&) const {
    return isChanged() || getMultiCount() != 0 || isGlobal();
}
bool Attachment::toString(Correlation&, std::ostream&) const { return false; }
bool Attachment::dumpField(Correlation&, ATTACHMENT_FIELD_ID, std::ostream&) const { return false; }
std::string Attachment::getFieldName(ATTACHMENT_FIELD_ID id) const { return fieldIdToString(id); }
uint64_t Attachment::getAggregationHash(Correlation&) { return 0; }
void Attachment::aggregateAsOther(Correlation&) {}
bool Attachment::isVerboseLogged() const { return false; }
bool Attachment::getHostname(util::HashableString&) const { return false; }
bool Attachment::hostnameContainsPort() const { return false; }
bool Attachment::isResolved() const { return false; }
void Attachment::setResolvedEndpoint(const util::IpContainer::Ptr&) {}
void Attachment::setPortNo(int32_t) {}
std::string Attachment::endpointToString() const { return std::string(); }
void Attachment::applyAggregationMechanism(Correlation&, const Node&) {}
uint64_t Attachment::getSamplingKey(Correlation&) { return 0; }
bool Attachment::requiresFinishedNode() const { return false; }

}  // namespace correlation
