// Writes fields of one attachment kind onto a request's trace node. A
// visitor of a request without a trace writes nothing. The request's thread.
#pragma once

#include <cstdint>
#include <string>

namespace uem {

class AttachmentVisitor {
public:
    virtual ~AttachmentVisitor() = default;
    virtual void setString(std::int32_t field, const std::string& value) = 0;
    virtual void setInteger(std::int32_t field, std::int32_t value) = 0;
    // The do-nothing visitor answers false.
    virtual bool isActive() const = 0;
};

}  // namespace uem
