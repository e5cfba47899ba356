// Writes the fields of one attachment of a trace path straight into the
// correlation engine, through the attachment's direct pointer, which it holds
// (and with it an access to the path) until it is destroyed. Owned by its
// caller; the thread that handles the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/AttachmentVisitor.h"
#include "correlation/Types.h"
#include "util/BlockStock.h"

namespace correlation {

class Attachment;
class Correlation;

class DirectAttachmentVisitor : public AttachmentVisitor {
public:
    // The UTF-8 texts are cut to `truncationLimit` bytes. Requires: pointer
    // comes from correlation.getAttachmentPtr.
    DirectAttachmentVisitor(Correlation& correlation, Attachment* pointer, std::int32_t truncationLimit);
    ~DirectAttachmentVisitor() override;
    DirectAttachmentVisitor(const DirectAttachmentVisitor&) = delete;
    DirectAttachmentVisitor& operator=(const DirectAttachmentVisitor&) = delete;

    // Made for every monitored request that is traced.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    // The visitor of the attachment of `kind` on the path's node `serialNo`
    // (found or created on the current node); the do-nothing visitor without
    // an engine, without a path (0) or when the path takes no attachment.
    static std::unique_ptr<AttachmentVisitor> create(Correlation* correlation, HTessline path, SerialNo serialNo,
                                                     ATTACHMENT_ID kind, std::int32_t truncationLimit);

    AttachmentVisitor& setInt(std::int32_t field, std::int32_t value) override;
    AttachmentVisitor& setString(std::int32_t field, const std::string& value) override;
    AttachmentVisitor& setTruncatedString(std::int32_t field, const std::string& value) override;
    bool isActive() const override { return true; }

private:
    Correlation& correlation_;
    Attachment* pointer_;
    std::size_t truncationLimit_;
};

}  // namespace correlation
