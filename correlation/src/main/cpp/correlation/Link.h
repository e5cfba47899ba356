// The base of the trace links, with the operations the tracing core calls on
// them, plus what the engine keeps per link: its handle, its creation time on
// the coarse clock and whether a sub-path or node owns it. The link forms
// (versions 2 to 4, classic, custom, foreign, trace context) derive from it.
// A link belongs to one owner at a time (the link table, a thread's slot, a
// sub-path or a node) and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "correlation/Types.h"

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace correlation {

struct NodeMessageEncoder;
struct SubPathMetaDataMessageEncoder;

// Where a link adds its dispatching attributes (custom tags) to a message.
enum DispatchingAttributeKey { INCOMING_CUSTOM_TAG = 1, OUTGOING_CUSTOM_TAG = 2 };

class Link {
public:
    Link() : handle_(0), creationTime_(0), owned_(false) {}
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // 1 classic, 2, 3, 4, 10 custom, 11 foreign, 12 trace context.
    virtual int32_t getVersion() const = 0;
    // The text for log lines.
    virtual std::string toString() const = 0;
    // Null when the link parsed without error.
    virtual const char* getParseError() const { return nullptr; }
    virtual bool hasServerId() const { return false; }
    virtual int32_t getServerId() const { return 0; }
    virtual bool isIgnored() const { return false; }
    // -1 when the link has none.
    virtual int64_t getHash() const { return -1; }
    // -1 by default.
    virtual int32_t getPathInfo() const { return -1; }
    // 0 when none.
    virtual int32_t getAgentId() const { return 0; }
    // Writes the parent fields of the sub-path it starts into the meta data.
    virtual void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const { (void)encoder; }
    // Writes the outgoing link of a node (link id, custom tags).
    virtual void fillProtostream(NodeMessageEncoder& encoder) const { (void)encoder; }
    // Adds its dispatching attributes to the message's send context.
    virtual void addTo(DispatchingAttributeKey key, agent::communication::SendContext& sendContext) const {
        (void)key;
        (void)sendContext;
    }
    // Only a foreign link starts a new trace.
    virtual bool startsNewTrace() const { return false; }

    HLink getHandle() const { return handle_; }
    void setHandle(HLink handle) { handle_ = handle; }
    uint32_t getCreationTime() const { return creationTime_; }
    void setCreationTime(uint32_t coarseMillis) { creationTime_ = coarseMillis; }
    bool isOwned() const { return owned_; }
    void setOwned(bool owned) { owned_ = owned; }

private:
    HLink handle_;
    uint32_t creationTime_;
    bool owned_;
};

}  // namespace correlation
