// Checks on the output of an injection chain, shared by the property test and
// the fuzz targets: whether the output is the input with exactly one of the
// texts an injector inserts, and splitting a body into pieces.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "technology/ws/filter/AfterHtmlInjector.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/BeforeHtmlInjector.h"

namespace technologytest {

enum class InjectorKind { AUTO, AUTO_HEALTH_CHECK, BEFORE, AFTER };

// An injector of the kind: the automatic ones with the log and threshold, the
// pattern ones with the pattern.
inline std::unique_ptr<technology::ws::filter::DataStreamFilter> makeInjector(
    InjectorKind kind, const std::string& tag, const std::string& pattern,
    technology::ws::ConditionalLog* log = nullptr, int64_t threshold = 100000) {
    using namespace technology::ws::filter;
    switch (kind) {
        case InjectorKind::AUTO:
            return std::make_unique<AutoHtmlInjector>(log, tag, false, threshold);
        case InjectorKind::AUTO_HEALTH_CHECK:
            return std::make_unique<AutoHtmlInjector>(log, tag, true, threshold);
        case InjectorKind::BEFORE:
            return std::make_unique<BeforeHtmlInjector>(pattern, tag);
        case InjectorKind::AFTER:
        default:
            return std::make_unique<AfterHtmlInjector>(pattern, tag);
    }
}

// The texts an injector may insert for a tag: before a tag, with </meta>,
// after a tag, the tag itself (before/after patterns) and the health-check text.
inline std::vector<std::string> insertableTexts(const std::string& tag) {
    std::vector<std::string> texts = {"meta>" + tag + "</", tag,
                                      technology::ws::filter::AutoHtmlInjector::healthCheckText};
    if (!tag.empty()) {
        texts.push_back(tag.substr(1) + "<");
        texts.push_back(">" + tag.substr(0, tag.size() - 1));
    }
    return texts;
}

// True when output is input with exactly one of texts inserted somewhere.
inline bool isSingleInsertionOf(const std::string& input, const std::string& output,
                                const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (output.size() != input.size() + text.size()) continue;
        size_t common = 0;
        while (common < input.size() && input[common] == output[common]) ++common;
        if (output.compare(common + text.size(), std::string::npos, input, common, std::string::npos) != 0) continue;
        // The insertion may begin anywhere up to the first difference.
        for (size_t at = common + 1; at-- > 0 && common - at <= text.size();) {
            if (output.compare(at, text.size(), text) == 0 && output.compare(0, at, input, 0, at) == 0 &&
                output.compare(at + text.size(), std::string::npos, input, at, std::string::npos) == 0) {
                return true;
            }
        }
    }
    return false;
}

// True when output is input with exactly one of the texts an injector inserts
// for the tag.
inline bool isSingleInsertion(const std::string& input, const std::string& output, const std::string& tag) {
    return isSingleInsertionOf(input, output, insertableTexts(tag));
}

// The pieces of text between the cut positions (each at most text.size()).
inline std::vector<std::string> splitAt(const std::string& text, std::vector<size_t> cuts) {
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (size_t cut : cuts) {
        cut = std::min(cut, text.size());
        pieces.push_back(text.substr(begin, cut - begin));
        begin = cut;
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

}  // namespace technologytest
