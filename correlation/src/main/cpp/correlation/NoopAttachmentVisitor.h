// The visitor of a request without a trace path: accepts every field and
// writes nothing.
#pragma once

#include "correlation/AttachmentVisitor.h"

namespace correlation {

class NoopAttachmentVisitor : public AttachmentVisitor {
public:
    AttachmentVisitor& setInt(std::int32_t, std::int32_t) override { return *this; }
    AttachmentVisitor& setString(std::int32_t, const std::string&) override { return *this; }
    AttachmentVisitor& setTruncatedString(std::int32_t, const std::string&) override { return *this; }
    bool isActive() const override { return false; }
};

}  // namespace correlation
