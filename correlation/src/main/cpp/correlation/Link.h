// The base of the trace links, with the operations the tracing core calls on
// them, plus what the engine keeps per link: its handle, its creation time on
// the coarse clock and whether a sub-path or node owns it. The link forms
// (versions 2 to 4, classic, custom, foreign, trace context) derive from it.
// A link belongs to one owner at a time (the link table, a thread's slot, a
// sub-path or a node) and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Types.h"

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace util {
class HashableString;
}  // namespace util

namespace correlation {

struct NodeMessageEncoder;
struct SubPathMetaDataMessageEncoder;
class TraceContextLink;

// The keys of the dispatching attributes a link adds to a message.
enum DispatchingAttributeKey : int32_t {
    INCOMING_CUSTOM_TAG = 1,
    OUTGOING_CUSTOM_TAG = 2,
    INCOMING_MQ_CUSTOM_TAG = 3,
    OUTGOING_MQ_CUSTOM_TAG = 4,
};

// The input of link parsing.
struct LinkTextInput {
    const char* link = nullptr;         // the link's string form; may be null
    const char* traceParent = nullptr;  // received W3C traceparent value; may be null
    const char* traceState = nullptr;   // received W3C tracestate value; may be null
    bool isTraceContext = false;
    uint8_t customTagType = 0xff;  // put before a parsed version 4 custom tag; 0xff: none
};

// The forms Link::serialize writes; a null member is not asked for.
struct LinkSerializeRequest {
    util::HashableString* string = nullptr;
    uint8_t* blob = nullptr;  // receives a new array (delete[]) unless already set
    int32_t* blobLength = nullptr;
    util::HashableString* traceParent = nullptr;
    util::HashableString* traceState = nullptr;
};

class Link {
public:
    // getHash of a link without one: the repeated-link check skips it.
    static constexpr uint64_t NO_HASH = ~uint64_t(0);

    // The link of a received string form (caller owns it), or null for an empty
    // text. Texts no parser takes become foreign links. Throws what the chosen
    // parser throws (util::IllegalArgumentException for a null or malformed link).
    static std::unique_ptr<Link> fromString(bool classicMode, int32_t tenantId, int32_t clusterId,
                                            const LinkTextInput& input);
    // The link of received W3C Trace Context headers (the input's traceParent
    // and traceState); never null. Throws what parsing its own entry throws.
    static std::unique_ptr<TraceContextLink> fromTraceContext(int32_t tenantId, int32_t clusterId,
                                                              const LinkTextInput& input);
    // As fromString for a byte form; null for null bytes or a length of 0 or less.
    static std::unique_ptr<Link> fromBlob(bool classicMode, int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                          int32_t length);
    // Writes the forms the request asks for (trace parent, trace state, text,
    // bytes); true when it asked for any. Throws what the link's writers throw.
    static bool serialize(const Link& link, LinkSerializeRequest& request);

    Link() : handle_(0), creationTime_(0), owned_(false) {}
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // A new heap copy the caller owns.
    virtual std::unique_ptr<Link> clone() const = 0;
    // 1 classic, 2, 3, 4, 10 custom, 11 foreign, 12 trace context.
    virtual int32_t getVersion() const = 0;
    // The text for log lines: the kind's name and, in brackets, its form.
    virtual std::string describe() const = 0;
    // Null when the link parsed without error.
    virtual const char* getParsingError() const { return nullptr; }
    // 0 when none.
    virtual int32_t getAgentId() const { return 0; }
    virtual bool hasServerId() const = 0;
    // Throws util::UnsupportedOperationException when hasServerId is false.
    virtual int32_t getServerId() const = 0;
    virtual bool isIgnored() const = 0;
    // 0-15.
    virtual int32_t getSamplingExponent() const { return 0; }
    // The link word (the hop count in the classic format); -1 when none.
    virtual int32_t getLinkId() const { return -1; }
    virtual void setLinkId(int32_t) {}
    // Stores the path's sampling state in the link.
    virtual void setSampling(bool /*ignored*/, int32_t /*exponent*/) {}
    // The hash of the link's identity; NO_HASH when it has none.
    virtual uint64_t getHash() const = 0;
    // Tag id in the high 16 bits, the low 16 bits of the link word below; -1 when none.
    virtual int32_t getLinkIdOfTag() const { return -1; }
    // -1 by default.
    virtual int32_t getPathInfo() const { return -1; }
    // True only for a foreign link, which starts a new trace.
    virtual bool isForeign() const { return false; }
    // The custom tag the link carries; empty when none. One byte string is
    // shared by a link, its clones and its version 4 child links.
    virtual std::shared_ptr<const std::string> getCustomTag() const { return nullptr; }
    // -1 when none.
    virtual int32_t getCustomTagType() const { return -1; }
    // The tag behind one byte holding its type; empty when none.
    virtual std::shared_ptr<const std::string> getTypedCustomTag() const { return nullptr; }
    // Adds the link's dispatching attributes to a message's send context. Never throws.
    virtual void addTo(DispatchingAttributeKey /*key*/, agent::communication::SendContext& /*context*/) const {}
    // Writes the link as the parent of a sub-path into its meta data.
    virtual void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const = 0;
    // Writes the link as the outgoing link of a node into its node message.
    virtual void fillProtostream(NodeMessageEncoder& encoder) const = 0;
    // Replaces the text with the string form (ccsid 367 unless the kind says otherwise).
    virtual void toString(util::HashableString& out) const = 0;
    // Replaces the text with the W3C tracestate value: "qv=" and the string form.
    virtual void toTraceState(util::HashableString& out) const;
    // Replaces the text with the W3C traceparent value; most kinds have none.
    virtual void toTraceParent(util::HashableString& /*out*/) const {}
    // The byte form in a new array the caller releases with delete[], or null;
    // length receives its size.
    virtual uint8_t* toBlob(int32_t& length) const = 0;
    // Log texts of the link as a sub-path's parent and as a node's outgoing link.
    virtual std::string describeParent() const = 0;
    virtual std::string describeChild() const = 0;

    HLink getHandle() const { return handle_; }
    void setHandle(HLink handle) { handle_ = handle; }
    uint32_t getCreationTime() const { return creationTime_; }
    void setCreationTime(uint32_t coarseMillis) { creationTime_ = coarseMillis; }
    bool isOwned() const { return owned_; }
    void setOwned(bool owned) { owned_ = owned; }

protected:
    // For the kinds whose clone copies the whole object.
    void copyLinkState(const Link& other) {
        handle_ = other.handle_;
        creationTime_ = other.creationTime_;
        owned_ = other.owned_;
    }

private:
    HLink handle_;
    uint32_t creationTime_;
    bool owned_;
};

}  // namespace correlation
