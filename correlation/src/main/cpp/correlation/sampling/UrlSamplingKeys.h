// The sampling keys of web requests: the four URL classes (images, style
// sheets, scripts, binaries) recognised by the URL's extension, else the URL
// itself, normalised at the highest level. Built once with the engine and
// never changed; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/HashableString.h"

namespace correlation {

class UrlSamplingKeys {
public:
    UrlSamplingKeys();

    // The key of a resolved URL text: 0 for an empty text; level 0 or below
    // hashes the text; level 1 adds the classes; higher levels also normalise
    // addresses and UUIDs in the path.
    uint64_t computeUrlKey(const std::string& text, const std::string& methodText, int32_t level) const;
    // The text of the class whose key it is, or null.
    const char* getClassName(uint64_t key) const;

    uint64_t getImagesKey() const { return images_.getHash(); }
    uint64_t getCssKey() const { return css_.getHash(); }
    uint64_t getJavaScriptKey() const { return javaScript_.getHash(); }
    uint64_t getBinaryKey() const { return binary_.getHash(); }

private:
    // The class key of the text's extension; 0 when it has no recognised one.
    uint64_t classKeyOf(const std::string& text, const std::string& methodText) const;

    util::HashableString images_;
    util::HashableString css_;
    util::HashableString javaScript_;
    util::HashableString binary_;
    char lowerCase_[256];
};

}  // namespace correlation
