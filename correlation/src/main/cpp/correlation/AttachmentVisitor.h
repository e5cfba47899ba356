// Writes fields of one attachment kind onto a request's trace node, so that
// the code filling attachments never touches the engine itself. Owned by its
// caller; the thread that handles the request.
#pragma once

#include <cstdint>
#include <string>

namespace correlation {

class AttachmentVisitor {
public:
    virtual ~AttachmentVisitor() = default;
    virtual AttachmentVisitor& setInt(std::int32_t field, std::int32_t value) = 0;
    // Through the string cache, cut to the visitor's limit.
    virtual AttachmentVisitor& setString(std::int32_t field, const std::string& value) = 0;
    // The first bytes up to the visitor's limit, marked truncated when the text
    // was longer; not cached.
    virtual AttachmentVisitor& setTruncatedString(std::int32_t field, const std::string& value) = 0;
    // setInt for 1 or more; nothing otherwise.
    AttachmentVisitor& setPositiveInt(std::int32_t field, std::int32_t value) {
        return value >= 1 ? setInt(field, value) : *this;
    }
    // False for the visitor that writes nothing.
    virtual bool isActive() const = 0;
};

}  // namespace correlation
