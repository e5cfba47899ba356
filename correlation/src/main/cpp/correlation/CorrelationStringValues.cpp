// The engine's string values: interning in the string cache shared with the
// server, resolving cached values again, the ccsid check and the log texts of
// attachment values.
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "correlation/AttachmentValue.h"
#include "correlation/Correlation.h"
#include "correlation/DiagnosticTexts.h"
#include "util/FormatString.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/IStringCache.h"
#include "util/Log.h"

namespace correlation {

namespace {

const uint32_t MAXIMUM_STRING_LIMIT = 65536;

// The ccsid report comes once per process.
std::atomic<bool> ccsidReported{false};

}  // namespace

void Correlation::cacheString(util::HashableString& out, const char* text, size_t length, uint16_t ccsid,
                              uint32_t limit, bool keepText) {
    if (text == nullptr) length = 0;
    if (length <= startupConfig_.cachedStringMinimumLength) {
        out = util::HashableString(std::string(text == nullptr ? "" : text, length), ccsid);
        return;
    }
    uint32_t effectiveLimit = limit != 0 ? limit : static_cast<uint32_t>(getSettings().stringTruncationLimit);
    if (effectiveLimit == 0 || effectiveLimit > MAXIMUM_STRING_LIMIT) effectiveLimit = MAXIMUM_STRING_LIMIT;
    const bool truncated = length > effectiveLimit;
    if (truncated) length = effectiveLimit;
    const util::HashableString::Key id = util::hashBytes16(text, length, ccsid);
    std::string kept(text, length);
    bool cached = stringCache_.contains(id);
    if (!cached) {
        std::unique_ptr<const util::HashableString> entry(new util::HashableString(kept, ccsid, 0, truncated, false));
        cached = stringCache_.put(id, std::move(entry)) != 0;
    }
    if (!cached) {
        out = util::HashableString(std::move(kept), ccsid, 0, truncated);
    } else if (keepText) {
        out = util::HashableString(std::move(kept), ccsid, id, truncated);
    } else {
        out = util::HashableString(std::string(), 0, id, truncated);
    }
}

bool Correlation::cacheCString(util::HashableString& out, const char* text, uint16_t ccsid, uint32_t limit,
                               bool keepText) {
    if (text == nullptr || ccsid == 0) return false;
    cacheString(out, text, strlen(text), ccsid, limit, keepText);
    return true;
}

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

bool Correlation::getStringText(const util::HashableString& value, std::string& text) {
    if (value.getHash() == 0) {
        text = value.text();
        return true;
    }
    const util::IStringCache::StringPtr entry = stringCache_.get(value.getHash());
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
    if (ccsidReported.exchange(true, std::memory_order_relaxed)) return;
    KESTROVA_LOGF(log, util::Log::LOG_WARNING, "correlation::getCachedString: ccsid %u is not ASCII7 compatible for string '%s'",
                  static_cast<unsigned>(ccsid), printableText(text.data(), text.size(), 1209).c_str());
}

std::string Correlation::stringValueText(const util::HashableString& value) {
    const util::HashableString::Key id = value.getHash();
    if (value.length() == 0 && id == 0) return "(EMPTY)";
    uint16_t ccsid;
    const std::string resolved = resolveStringValue(value, ccsid);
    // "<null>" and "<empty>" come without a ccsid.
    const std::string shown = printableText(resolved.data(), resolved.size(), ccsid == 0 ? 1209 : ccsid);
    const char* name = ccsidName(ccsid);
    if (id == 0) return "('" + shown + "'," + name + ",NOHASH)";
    const std::string hash = util::formatString("H=0x%016" PRIx64, static_cast<uint64_t>(id));
    if (value.length() != 0) return "(" + hash + ",'" + shown + "'," + name + ")";
    return "(" + hash + " CACHED:'" + shown + "'," + name + ")";
}

std::string Correlation::attachmentValueText(const AttachmentValue& value) {
    const util::HashableString empty(std::string(), 0);
    switch (value.kind) {
        case AttachmentValue::INTEGER:
            return "INTEGER(" + std::to_string(value.number) + ")";
        case AttachmentValue::STRING:
            return "STRING" + stringValueText(value.first ? *value.first : empty);
        case AttachmentValue::KEY_VALUE:
            return "MAP(Key" + stringValueText(value.first ? *value.first : empty) + ",Val" +
                   stringValueText(value.second ? *value.second : empty) + ")";
        case AttachmentValue::DOUBLE: {
            double number;
            memcpy(&number, &value.number, sizeof(number));
            return util::formatString("DOUBLE(%g)", number);
        }
        case AttachmentValue::COMPLEX:
            return "COMPLEX(...)";
        case AttachmentValue::BYTE_ARRAY:
            return "BYTEARRAY(...)";
        case AttachmentValue::FLOAT: {
            float number;
            memcpy(&number, &value.number, sizeof(number));
            return util::formatString("FLOAT(%g)", static_cast<double>(number));
        }
        case AttachmentValue::EMPTY:
        default:
            return "UNINITIALIZED";
    }
}

}  // namespace correlation
