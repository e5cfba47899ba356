// The uplinks of a node (kind 103): for each, the agent, tag and link id of the
// trace the node links up to. The ids go into the open uplink; finalizing it
// keeps it for the next write and opens a new one. Each write sends the
// finalized uplinks once and drops them; the open one stays. The only kind the
// engine logs in full (isVerboseLogged). Created by the attachment pool; its
// operations run under the attachment's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class UplinkAttachment : public TableAttachment<Attachment> {
public:
    static constexpr ATTACHMENT_FIELD_ID AGENT_ID = 0;
    static constexpr ATTACHMENT_FIELD_ID TAG_ID = 1;
    static constexpr ATTACHMENT_FIELD_ID LINK_ID = 2;
    static constexpr ATTACHMENT_FIELD_ID FINALIZE = 3;

    static const AttachmentKind& kind();

    UplinkAttachment() : TableAttachment<Attachment>(kind()) {}

    // Throws std::invalid_argument for an id other than 0 to 3, or an id of 0
    // to 2 without an integer; nothing changes then.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    bool toString(Correlation& correlation, std::ostream& out) const override;
    bool isVerboseLogged() const override { return true; }

protected:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;

private:
    struct Uplink {
        int32_t agentId;
        int32_t tagId;
        int32_t linkId;
    };
    Uplink openUplink() const;

    // Finalized and not yet sent, in the order of finalizing.
    std::vector<Uplink> finalized_;
};

}  // namespace correlation
