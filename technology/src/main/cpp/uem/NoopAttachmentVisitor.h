// The visitor of a request without a trace: writes nothing.
#pragma once

#include "uem/AttachmentVisitor.h"

namespace uem {

class NoopAttachmentVisitor : public AttachmentVisitor {
public:
    void setString(std::int32_t, const std::string&) override {}
    void setInteger(std::int32_t, std::int32_t) override {}
    bool isActive() const override { return false; }
};

}  // namespace uem
