// The engine's string values: interning in the string cache shared with the
// server, resolving cached values again, the ccsid check and the log texts of
// attachment values.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "correlation/AttachmentValue.h"
#include "correlation/Correlation.h"

#include "correlation/detail/DiagnosticTexts.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/IStringCache.h"
#include "util/Log.h"
#include "util/UrlPasswordMasking.h"

namespace correlation {

namespace {

// Upper bound in bytes for a text that goes to the string cache, whatever limit the caller or the
// settings give.
const uint32_t MAXIMUM_STRING_LIMIT = 65536;

// The ccsid report comes once per process.
std::atomic<bool> ccsidReported{false};

// The C library's form of the number (APR's formatter drops the leading 0 of 0.5).
std::string numberText(const char* prefix, double number) {
    char text[32];
    // %g keeps six significant digits, so 0.5 stays 0.5 and 1234567 becomes 1.23457e+06, well
    // inside the 32 bytes. The prefix brings the opening bracket; the closing one is added below.
    snprintf(text, sizeof(text), "%g", number);
    return std::string(prefix) + text + ")";
}

}  // namespace

// Gives the value one of three forms: a short text is held in the value itself, a longer one is
// represented by its cache id (with the text beside it if keepText is set), and a longer one that
// the cache does not take is held as text with id 0. Short texts return before the limit is looked
// at, so they are not cut here.
void Correlation::cacheString(util::HashableString& out, const char* text, size_t length, uint16_t ccsid,
                              uint32_t limit, bool keepText) {
    // A null text gets length 0 and so takes the short branch; hashing and copying further down
    // rely on a non-null pointer.
    if (text == nullptr) length = 0;
    if (length <= startupConfig_.cachedStringMinimumLength) {
        out = util::HashableString(std::string(text == nullptr ? "" : text, length), ccsid);
        return;
    }
    // A limit of 0 means the setting applies, and a result of 0 or above 65536 becomes 65536. With
    // limit 0 and a setting of 250, a text of 300 bytes is cut to 250 and marked truncated.
    uint32_t effectiveLimit = limit != 0 ? limit : static_cast<uint32_t>(getSettings().stringTruncationLimit);
    if (effectiveLimit == 0 || effectiveLimit > MAXIMUM_STRING_LIMIT) effectiveLimit = MAXIMUM_STRING_LIMIT;
    const bool truncated = length > effectiveLimit;
    if (truncated) length = effectiveLimit;
    // The id is computed after the cut, from the kept bytes and the ccsid, so texts that agree in
    // both share one entry.
    const util::HashableString::Key id = util::hashBytes16(text, length, ccsid);
    // Asking first saves copying a text that is already cached.
    bool cached = stringCache_.contains(id);
    if (!cached) {
        std::unique_ptr<const util::HashableString> entry(
            new util::HashableString(std::string(text, length), ccsid, 0, truncated, false));
        cached = stringCache_.put(id, std::move(entry)) != 0;
    }
    if (!cached) {
        out = util::HashableString(std::string(text, length), ccsid, 0, truncated);
    } else if (keepText) {
        out = util::HashableString(std::string(text, length), ccsid, id, truncated);
    } else {
        // Only the id is left in the value, so reading the text later depends on the cache entry
        // still being there.
        out = util::HashableString(std::string(), 0, id, truncated);
    }
}

bool Correlation::isStringCached(uint64_t hash) { return hash != 0 && stringCache_.get(hash) != nullptr; }

bool Correlation::cacheCString(util::HashableString& out, const char* text, uint16_t ccsid, uint32_t limit,
                               bool keepText) {
    // On false, out keeps its previous content. Otherwise the text must be zero-terminated, as its
    // length comes from strlen.
    if (text == nullptr || ccsid == 0) return false;
    cacheString(out, text, strlen(text), ccsid, limit, keepText);
    return true;
}

// An id takes precedence over the value's own text. The placeholders "<null>" (entry gone or
// empty) and "<empty>" come with ccsid 0, which tells them from real text.
std::string Correlation::resolveStringValue(const util::HashableString& value, uint16_t& ccsid) {
    ccsid = 0;
    if (value.getHash() != 0) {
        const util::IStringCache::StringPtr entry = stringCache_.get(value.getHash());
        if (!entry || entry->length() == 0) return "<null>";
        ccsid = entry->getCcsid();
        return entry->text();
    }
    if (value.length() == 0) return "<empty>";
    ccsid = value.getCcsid();
    return value.text();
}

bool Correlation::getCachedStringValue(const util::HashableString& value, uint16_t& ccsid, std::string& text) {
    text.clear();
    ccsid = 0;
    if (value.getHash() != 0) {
        const util::IStringCache::StringPtr entry = stringCache_.get(value.getHash());
        // The entry is gone: the caller gets false with an empty text and ccsid 0.
        if (!entry) return false;
        ccsid = entry->getCcsid();
        text = entry->text();
    } else {
        ccsid = value.getCcsid();
        text = value.text();
    }
    getCachedString(&log_, ccsid, text);
    return true;
}

// Prefers the text held in the value, so one cached with keepText needs no lookup and its ccsid is
// passed on unchecked. An empty text goes through the cache path, which also answers true for an
// empty value without an id.
bool Correlation::getValueText(const util::HashableString& value, uint16_t& ccsid, std::string& text) {
    if (!value.text().empty()) {
        ccsid = value.getCcsid();
        text = value.text();
        return true;
    }
    return getCachedStringValue(value, ccsid, text);
}

bool Correlation::getStringText(const util::HashableString& value, std::string& text) {
    if (value.getHash() == 0) {
        text = value.text();
        return true;
    }
    const util::IStringCache::StringPtr entry = stringCache_.get(value.getHash());
    // Unlike getCachedStringValue, this leaves the caller's text as it was when the entry is gone.
    if (!entry) return false;
    text = entry->text();
    return true;
}

void Correlation::getCachedString(util::Log* log, uint16_t& ccsid, const std::string& text) {
    switch (ccsid) {
        case 367:
        case 819:
        case 1209:
            return;
        case 37:
        case 1047:
            ccsid = 1209;
            return;
        default:
            break;
    }
    // exchange returns the earlier flag, so of several threads arriving together just one writes
    // the warning.
    if (ccsidReported.exchange(true, std::memory_order_relaxed)) return;
    // The text is passed as 1209 so that printableText copies its characters instead of writing
    // hex digits.
    KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                  "correlation::getCachedString: ccsid %u is not ASCII7 compatible for string '%s'",
                  static_cast<unsigned>(ccsid), printableText(text.data(), text.size(), 1209).c_str());
}

std::string Correlation::attachmentValueText(const AttachmentValue& value) {
    switch (value.getKind()) {
        case AttachmentValue::INTEGER:
            return "INTEGER(" + std::to_string(value.getInteger()) + ")";
        case AttachmentValue::STRING: {
            // A connection URL's passwords stay out of the log.
            const util::HashableString& given = value.getString();
            if (given.length() == 0) return "STRING" + appendStringValue(given);
            return "STRING" +
                   appendStringValue(util::HashableString(util::maskUrlPasswords(given.text()), given.getCcsid(),
                                                          given.getHash(), given.isTruncated(), given.isUnavailable()));
        }
        case AttachmentValue::KEY_VALUE:
            return "MAP(Key" + appendStringValue(value.getString()) + ",Val" +
                   appendStringValue(value.getSecondString()) + ")";
        case AttachmentValue::DOUBLE:
            return numberText("DOUBLE(", value.getDouble());
        case AttachmentValue::OBJECT:
            return "COMPLEX(...)";
        case AttachmentValue::BYTE_ARRAY:
            return "BYTEARRAY(...)";
        case AttachmentValue::FLOAT: {
            // A single-precision number in the first four bytes of the number word.
            float single;
            const int64_t word = value.getInteger();
            // memcpy reads the bits without breaking the aliasing rules. Which half of the word
            // comes first depends on the byte order, so the float must have been stored through
            // the same first four bytes.
            memcpy(&single, &word, sizeof(single));
            return numberText("FLOAT(", static_cast<double>(single));
        }
        case AttachmentValue::UNINITIALIZED:
        default:
            return "UNINITIALIZED";
    }
}

}  // namespace correlation
