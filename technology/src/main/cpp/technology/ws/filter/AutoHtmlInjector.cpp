#include "technology/ws/filter/AutoHtmlInjector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/TextStock.h"

namespace technology {
namespace ws {
namespace filter {

const char* const AutoHtmlInjector::healthCheckText = "<<<HEALTHCHECKRESULT:INVALID_HTML>>>";

namespace {

constexpr int64_t blockSize = 1024;

// The text of an insertion made of three parts, in a buffer of the thread
// that every injection reuses: a noted point's text is copied where it is
// kept, and an insertion's into the piece.
const std::string& joined(std::string_view first, std::string_view second, std::string_view third) {
    static thread_local std::string text;
    text.clear();
    text.reserve(first.size() + second.size() + third.size());
    text.append(first).append(second).append(third);
    return text;
}

}  // namespace

#define KESTROVA_INJECTOR_DEBUG(format, reasonText) \
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, format, static_cast<long>(position_), (reasonText))

AutoHtmlInjector::AutoHtmlInjector(ConditionalLog* log, std::string tag, bool healthCheck, int64_t threshold)
    : log_(log), tag_(std::move(tag)), healthCheck_(healthCheck), threshold_(threshold) {}

AutoHtmlInjector::~AutoHtmlInjector() { TextStock::give(tag_); }

int AutoHtmlInjector::process(DataFragment& fragment) {
    if (state_ != CONTINUE) return state_;
    heldBytesReturned_ = false;
    // The rule names are static texts: nothing is copied per byte.
    const char* reason = "";
    char block[blockSize];
    int64_t length = blockSize;
    while (fragment.read(block, length)) {
        for (int64_t i = 0; i < length; ++i) {
            if (scanner_.waitsForTagOpen() && block[i] != '<') {
                i += skipToTagOpen(block + i, length - i);
                if (i >= length) break;
            }
            const int result = scanner_.scan(static_cast<unsigned char>(block[i]), reason);
            lastResult_ = result;
            switch (result) {
                case HtmlScanner::GIVE_UP:
                    KESTROVA_INJECTOR_DEBUG("HtmlInjector: Giving up at byte %ld without injecting, reason: %s",
                                            reason);
                    return giveUp(fragment, i);
                case HtmlScanner::MIGHT_INJECT_BEFORE:
                    if (!fragment.hasMarkers()) {
                        KESTROVA_INJECTOR_DEBUG("HtmlInjector: Might inject before byte %ld, reason: %s", reason);
                        // The current byte follows the tag's "<": that "<" opens the tag
                        // and the appended one reopens the current tag.
                        fragment.setMarker(i, joined(std::string_view(tag_).substr(1), "<", ""));
                    }
                    break;
                case HtmlScanner::MIGHT_CLOSE_META:
                    if (!fragment.hasMarkers()) {
                        KESTROVA_INJECTOR_DEBUG("HtmlInjector: Might add </meta> and inject at byte %ld, reason: %s",
                                                reason);
                        // The current byte follows a "</", which so becomes "</meta>".
                        fragment.setMarker(i, joined("meta>", tag_, "</"));
                    }
                    break;
                case HtmlScanner::INJECT_AS_NOTED:
                    if (fragment.hasMarkers()) return injectAsNoted(fragment, reason);
                    break;
                case HtmlScanner::INJECT_AFTER:
                    if (fragment.hasMarkers()) return injectAsNoted(fragment, reason);
                    KESTROVA_INJECTOR_DEBUG("HtmlInjector: Injecting after byte %ld, reason: %s", reason);
                    // The current byte is the tag's ">", which then closes our tag.
                    fragment.injectFragment(
                        i, joined(">", std::string_view(tag_).substr(0, tag_.empty() ? 0 : tag_.size() - 1), ""));
                    tagInserted_ = true;
                    state_ = INJECTED;
                    return state_;
                case HtmlScanner::FORGET_NOTED:
                    if (fragment.hasMarkers()) {
                        KESTROVA_INJECTOR_DEBUG(
                            "HtmlInjector: Forgetting at byte %ld the injection point noted before, reason: %s",
                            reason);
                        fragment.discardAllMarkers();
                        heldBytesReturned_ = true;
                    }
                    break;
                case HtmlScanner::PARSE_ERROR:
                    if (fragment.hasMarkers()) {
                        lastResult_ = HtmlScanner::INJECT_AS_NOTED;
                        return injectAsNoted(fragment, reason);
                    }
                    KESTROVA_INJECTOR_DEBUG("HtmlInjector: Giving up at byte %ld without injecting, reason: %s",
                                            reason);
                    lastResult_ = HtmlScanner::GIVE_UP;
                    return giveUp(fragment, i);
                default:
                    break;
            }
            ++position_;
            if (position_ == threshold_) {
                reason = "injection threshold reached";
                if (fragment.hasMarkers()) {
                    KESTROVA_INJECTOR_DEBUG(
                        "HtmlInjector: Forgetting at byte %ld the injection point noted before and stopping scanning, "
                        "reason: %s",
                        reason);
                } else {
                    KESTROVA_INJECTOR_DEBUG("HtmlInjector: Giving up at byte %ld without injecting, reason: %s",
                                            reason);
                }
                lastResult_ = HtmlScanner::GIVE_UP;
                return giveUp(fragment, i);
            }
        }
        length = blockSize;
    }
    if (fragment.isLastFragment() && state_ == CONTINUE && healthCheck_) {
        // After the last byte read.
        fragment.injectFragment(0, healthCheckText);
        state_ = INJECTED;
    }
    return state_;
}

int64_t AutoHtmlInjector::skipToTagOpen(const char* bytes, int64_t count) {
    // The byte that reaches the threshold is scanned one by one, so that the
    // threshold rule sees it.
    if (threshold_ > position_) count = std::min(count, threshold_ - position_ - 1);
    if (count <= 0) return 0;
    const void* tagOpen = std::memchr(bytes, '<', static_cast<size_t>(count));
    const int64_t skipped = tagOpen != nullptr ? static_cast<const char*>(tagOpen) - bytes : count;
    position_ += skipped;
    if (skipped > 0) lastResult_ = HtmlScanner::NONE;
    return skipped;
}

int AutoHtmlInjector::giveUp(DataFragment& fragment, int64_t i) {
    const bool noted = fragment.hasMarkers();
    if (healthCheck_) {
        fragment.injectFragment(i, healthCheckText);
        state_ = INJECTED;
    } else {
        state_ = PASS_THROUGH;
    }
    if (noted) {
        // Forgotten only now, so that the read-relative insertion above still
        // pointed at the current byte.
        fragment.discardAllMarkers();
        heldBytesReturned_ = true;
    }
    // Bytes held back for a noted point that went back into this piece's
    // content would be lost if the piece were sent as it came: this piece is
    // sent from its content, later pieces pass through.
    return state_ == PASS_THROUGH && heldBytesReturned_ ? static_cast<int>(CONTINUE) : state_;
}

int AutoHtmlInjector::injectAsNoted(DataFragment& fragment, const char* reason) {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                      "HtmlInjector: Stopping scanning at byte %ld and injecting as noted before, reason: %s",
                      static_cast<long>(position_), reason);
    fragment.injectAtAllMarkers();
    tagInserted_ = true;
    state_ = INJECTED;
    return state_;
}

#undef KESTROVA_INJECTOR_DEBUG

}  // namespace filter
}  // namespace ws
}  // namespace technology
