#include "Node/NodeMethodDescriptor.h"

#include <algorithm>

#include "util/MD5.h"

namespace Node {

namespace {

const std::uint16_t UTF8 = 1209;

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

NodeMethodDescriptor::NodeMethodDescriptor(std::uint64_t key, const std::string& className,
                                           const std::string& methodName, const std::string& fileName)
    : key_(key),
      className_(className, UTF8),
      methodName_(methodName, UTF8),
      fileName_(fileName, UTF8) {}

NodeMethodDescriptor::NodeMethodDescriptor(std::uint64_t key, const char* className, const char* methodName,
                                           const char* fileName)
    : NodeMethodDescriptor(key, textOf(className), textOf(methodName), textOf(fileName)) {}

std::uint64_t computeMethodKey(const std::string& className, const std::string& methodName,
                               const std::string& fileName) {
    util::MD5 md5;
    for (const std::string* text : {&className, &methodName, &fileName}) {
        // MD5 takes 32-bit lengths: a longer text is fed in parts.
        for (std::size_t offset = 0; offset < text->size();) {
            const std::size_t part = std::min<std::size_t>(text->size() - offset, 1u << 30);
            md5.update(text->data() + offset, static_cast<std::int32_t>(part));
            offset += part;
        }
    }
    md5_digest_t digest;
    md5.final(digest);
    return util::digestHead(digest);
}

}  // namespace Node
