/*
 * Maps a URL text to a 64-bit sampling key. The extension is looked up first; a recognised one
 * gives the hash of its class name, so URLs of one class share a key, while other texts are hashed
 * themselves. The constructor prepares the class strings and a lower-case table, and the const
 * methods afterwards only read them. Inside computeUrlKey a class key of 0 means that no class was
 * found and the text decides.
 */
#include "correlation/sampling/UrlSamplingKeys.h"

#include <cctype>
#include <cstring>

#include "util/Ccsid.h"
#include "util/HashBytes.h"
#include "util/UrlPathNormalizer.h"

namespace correlation {

namespace {

util::HashableString classString(const char* text) {
    return util::HashableString(text, util::ccsid::CCSID_ASCII7,
                                util::hashBytes16(text, std::strlen(text), util::ccsid::CCSID_ASCII7));
}

uint64_t asciiKey(const std::string& text) {
    return util::hashBytes16(text.data(), text.size(), util::ccsid::CCSID_ASCII7);
}

// Extensions of up to four characters are looked for.
constexpr size_t EXTENSION_SCAN = 5;

enum class UrlClass { NONE, IMAGES, CSS, JAVASCRIPT, BINARY };

struct Extension {
    const char* text;
    UrlClass urlClass;
};

const Extension EXTENSIONS[] = {
    {"jpg", UrlClass::IMAGES}, {"jpeg", UrlClass::IMAGES}, {"png", UrlClass::IMAGES}, {"gif", UrlClass::IMAGES},
    {"bmp", UrlClass::IMAGES}, {"ico", UrlClass::IMAGES},  {"svg", UrlClass::IMAGES}, {"woff", UrlClass::IMAGES},
    {"ttf", UrlClass::IMAGES}, {"otf", UrlClass::IMAGES},  {"css", UrlClass::CSS},    {"js", UrlClass::JAVASCRIPT},
    {"zip", UrlClass::BINARY}, {"exe", UrlClass::BINARY},
};

}  // namespace

UrlSamplingKeys::UrlSamplingKeys()
    : images_(classString("Images")),
      css_(classString("CSS")),
      javaScript_(classString("JavaScript")),
      binary_(classString("Binary")) {
    // Filled once from the C locale in force at construction, so a later locale change does not
    // alter the keys.
    for (int c = 0; c < 256; ++c) lowerCase_[c] = static_cast<char>(std::tolower(c));
}

uint64_t UrlSamplingKeys::classKeyOf(const std::string& text, const std::string& methodText) const {
    if (text.size() <= 2) return 0;
    char extension[EXTENSION_SCAN];
    size_t length = 0;
    bool dot = false;
    // Reads backwards and stores right-aligned, so the extension ends up in reading order: "a.JPG"
    // puts g, p, j at indexes 4, 3, 2 and found points at "jpg". Without a dot among the last five
    // characters there is no class: "x.woff2" and "a.js?x=1" both give 0.
    for (size_t i = 0; i < EXTENSION_SCAN && i < text.size(); ++i) {
        const char c = text[text.size() - 1 - i];
        if (c == '.') {
            dot = true;
            break;
        }
        extension[EXTENSION_SCAN - 1 - length++] = lowerCase_[static_cast<unsigned char>(c)];
    }
    if (!dot) return 0;
    const char* found = extension + EXTENSION_SCAN - length;
    for (const Extension& candidate : EXTENSIONS) {
        // found has no terminator, so the lengths must agree before memcmp. A text ending in a dot
        // has length 0 and matches no entry.
        if (std::strlen(candidate.text) != length || std::memcmp(candidate.text, found, length) != 0) continue;
        switch (candidate.urlClass) {
            case UrlClass::IMAGES:
                return images_.getHash();
            case UrlClass::CSS:
                return css_.getHash();
            // The method is compared exactly: "post" in lower case still gets the class key.
            case UrlClass::JAVASCRIPT:
                // Scripts posted to are services, each its own key.
                if (methodText == "POST") return util::hashBytes16(text.data(), text.size(), util::ccsid::CCSID_UTF8);
                return javaScript_.getHash();
            case UrlClass::BINARY:
                return binary_.getHash();
            case UrlClass::NONE:
                return 0;
        }
    }
    return 0;
}

uint64_t UrlSamplingKeys::computeUrlKey(const std::string& text, const std::string& methodText, int32_t level) const {
    if (text.empty()) return 0;
    if (level <= 0) return asciiKey(text);
    // The class is taken from the raw text, before any normalisation, and wins at each level from
    // 1 up.
    const uint64_t classKey = classKeyOf(text, methodText);
    if (classKey != 0) return classKey;
    if (level == 1) return asciiKey(text);
    std::string normalized;
    util::normalizeUrlPath(text, normalized, false);
    return asciiKey(normalized);
}

const char* UrlSamplingKeys::getClassName(uint64_t key) const {
    // Only hashes are compared, so a key made from a URL's own text gives null unless it collides
    // with a class hash.
    for (const util::HashableString* urlClass : {&images_, &css_, &javaScript_, &binary_}) {
        if (urlClass->getHash() == key) return urlClass->text().c_str();
    }
    return nullptr;
}

}  // namespace correlation
