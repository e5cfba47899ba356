// A link carried by W3C Trace Context headers: the received traceparent, the
// other vendors' tracestate entries and the agent's own link from the "qv="
// entry (the embedded link). An outgoing one sends both headers on with a new
// parent id and the own entry in front. Owned like every link; it owns the
// embedded link.
#pragma once

#include <memory>
#include <string>

#include "correlation/Link.h"

namespace correlation {

class TraceContextLink : public Link {
public:
    // Both header values go on into outgoing requests, so they are bounded.
    static constexpr size_t MAXIMUM_TRACE_STATE_LENGTH = 512;
    static constexpr size_t MAXIMUM_TRACE_STATE_MEMBERS = 32;
    static constexpr size_t TRACE_PARENT_LENGTH = 55;

    // The new link takes the embedded link (may be null).
    static std::unique_ptr<TraceContextLink> createOutgoing(const std::string& parentId, const Link* parent,
                                                            std::unique_ptr<Link> embedded);
    // The incoming link of the two header values (null reads as empty); never
    // null. Throws what parsing the own entry throws.
    static std::unique_ptr<TraceContextLink> fromTraceContext(int32_t tenantId, int32_t clusterId,
                                                              const LinkTextInput& input);

    // The other vendors' entries and the own entry's value of a tracestate
    // text. "qv=" counts only at a member's start; a text that is not
    // printable ASCII or exceeds the bounds keeps no other entries.
    static void splitTraceState(const char* text, std::string& others, std::string& own);
    // W3C's layout: version, 32-digit trace id, 16-digit parent id, flags, all lower-case hexadecimal.
    static bool isValidTraceParent(const std::string& text);

    ~TraceContextLink() override;
    std::unique_ptr<Link> clone() const override;
    int32_t getVersion() const override { return 12; }
    std::string describe() const override;
    bool hasServerId() const override { return embedded_ ? embedded_->hasServerId() : false; }
    // Throws util::UnsupportedOperationException without an embedded link.
    int32_t getServerId() const override;
    bool isIgnored() const override { return false; }
    uint64_t getHash() const override { return embedded_ ? embedded_->getHash() : NO_HASH; }
    void addTo(DispatchingAttributeKey key, agent::communication::SendContext& context) const override {
        if (embedded_) embedded_->addTo(key, context);
    }
    void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const override;
    void fillProtostream(NodeMessageEncoder& encoder) const override;
    void toString(util::HashableString& out) const override {
        if (embedded_) embedded_->toString(out);
    }
    // "qv=" and the embedded link's form in front of the other entries.
    void toTraceState(util::HashableString& out) const override;
    // The received traceparent with the own parent id; nothing when there is none.
    void toTraceParent(util::HashableString& out) const override;
    // Throws util::UnsupportedOperationException without an embedded link.
    uint8_t* toBlob(int32_t& length) const override;
    std::string describeParent() const override { return describe(); }
    std::string describeChild() const override { return "TraceContextLink"; }

    const std::string& getTraceParent() const { return traceParent_; }
    const std::string& getTraceState() const { return traceState_; }
    const std::string& getParentId() const { return parentId_; }
    const Link* getEmbeddedLink() const { return embedded_.get(); }

private:
    TraceContextLink(std::string traceParent, std::string traceState, std::string parentId,
                     std::unique_ptr<Link> embedded)
        : traceParent_(std::move(traceParent)),
          traceState_(std::move(traceState)),
          parentId_(std::move(parentId)),
          embedded_(std::move(embedded)) {}

    std::string traceParent_;
    std::string traceState_;
    std::string parentId_;
    std::unique_ptr<Link> embedded_;
};

}  // namespace correlation
