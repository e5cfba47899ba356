/*
 * Derives two values from a descriptor's names: an id for its class and a readable name for logs.
 */
#include "instrumentation/core/MethodDescriptor.h"

#include "util/MD5.h"

namespace instrumentation {
namespace core {

std::uint64_t computeClassId(const MethodDescriptor& descriptor) {
    const util::EncodedString& className = descriptor.getClassName();
    util::MD5 md5;
    // The CCSID is not hashed; descriptors without class-name bytes all share one id, that of
    // empty input.
    md5.update(className.data(), static_cast<std::int32_t>(className.length()));
    md5_digest_t digest;
    md5.final(digest);
    return util::digestHead(digest);
}

std::string qualifiedName(const MethodDescriptor& descriptor) {
    std::string text;
    if (isSet(descriptor.getClassName())) {
        text += descriptor.getClassName().text();
        text += '.';
    }
    text += descriptor.getMethodName().text();
    return text;
}

}  // namespace core
}  // namespace instrumentation
