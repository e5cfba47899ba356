// The attachment pass of sub-path processing: completes attachments with what
// only the engine knows: host-name resolution of outgoing calls, the default
// application id, the requested host name as the application should be known
// (virtual host name, dynamic ports), the client address and proxy chain of a
// forwarded web request, and the database service types. One per engine; run
// by the sub-path sender thread, one sub-path at a time. Every step can be
// repeated over the same nodes.
#pragma once

#include <vector>

#include "util/HashableString.h"
#include "util/IpContainer.h"
#include "util/OccurrenceThrottle.h"

namespace correlation {

class Correlation;
class Node;
class WebRequestAttachment;
struct NodeProcessingState;

class AttachmentProcessingTask {
public:
    AttachmentProcessingTask();

    // Caches the start-up default application id.
    void init(Correlation& engine);
    // Always true.
    bool process(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& state);
    // Requires: the caller holds the attachment's lock.
    void processHostname(Correlation& engine, WebRequestAttachment& webRequest);
    // Requires: the caller holds the attachment's lock.
    void processXForwardForHeaders(Correlation& engine, WebRequestAttachment& webRequest);

    // Both address lists hold the same addresses in the same order.
    static bool sameAddresses(const util::IpContainer& left, const util::IpContainer& right);

private:
    void processServiceTypes(Node& node);

    util::HashableString cachedApplicationId_;
    bool hasDefaultApplicationId_;
    // At most one header parse failure report per 10 minutes.
    util::OccurrenceThrottle parseFailureLimiter_;
};

}  // namespace correlation
