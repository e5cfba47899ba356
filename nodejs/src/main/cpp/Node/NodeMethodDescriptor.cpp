/*
 * Derives the 64-bit key that identifies a JavaScript method from its three names and fills the
 * descriptor, which takes the key ready-made and does not recompute it.
 */
#include "Node/NodeMethodDescriptor.h"

#include "util/Ccsid.h"
#include "util/MD5.h"

namespace Node {

std::uint64_t computeMethodKey(const std::string& className, const std::string& methodName,
                               const std::string& fileName) {
    util::MD5 md5;
    for (const std::string* text : {&className, &methodName, &fileName}) {
        if (!text->empty()) md5.update(text->data(), static_cast<std::int32_t>(text->size()));
    }
    md5_digest_t digest;
    md5.final(digest);
    std::uint64_t key = 0;
    // Shifting before each byte puts the first one highest: digest bytes 01 02 03 04 05 06 07 08
    // give 0x0102030405060708.
    for (int index = 0; index < 8; ++index) key = (key << 8) | digest[index];
    return key;
}

NodeMethodDescriptor::NodeMethodDescriptor(std::uint64_t key, const std::string& className,
                                           const std::string& methodName, const std::string& fileName)
    : key_(key),
      className_(className, util::ccsid::CCSID_UTF8),
      methodName_(methodName, util::ccsid::CCSID_UTF8),
      fileName_(fileName, util::ccsid::CCSID_UTF8) {}

}  // namespace Node
