// A version 3 trace link: version 2 with the path info that travels unchanged
// along the whole trace ("FW3;...", 32 bytes). Owned like every link.
#pragma once

#include <memory>

#include "correlation/linking/VemorLink.h"

namespace correlation {

class VemorV3Link : public VemorLink {
public:
    static std::unique_ptr<VemorV3Link> createOutgoing(const LinkProperties& properties, int32_t linkId,
                                                       int32_t pathInfo);
    static std::unique_ptr<VemorV3Link> fromString(int32_t tenantId, int32_t clusterId, const char* text);
    static std::unique_ptr<VemorV3Link> fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                                 int32_t length);

    std::unique_ptr<Link> clone() const override;
    int32_t getPathInfo() const override { return record_.pathInfo; }

protected:
    explicit VemorV3Link(const VemorLinkRecord& record) : VemorLink(kVemorLinkV3, record) {}
};

}  // namespace correlation
