/*
 * Splits metadata answers into lines under two different rules for newlines, and tests listing
 * names before they become part of a URL.
 */
#include "virtualization/MetadataText.h"

namespace virtualization {

// "a\n\nb\n" gives "a", "b", "": the search for the next other character skips the run of
// newlines, and finding none adds the empty last element.
std::vector<std::string> splitMetadataList(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of('\n', end);
        if (start == std::string::npos) {
            lines.emplace_back();
            break;
        }
    }
    return lines;
}

std::vector<std::string> splitListingLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool isSafeListingName(const std::string& name) {
    if (name.find("..") != std::string::npos) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unsigned, so bytes from 0x80 up are not negative and do not count as control characters.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '?' || c == '#' || (c == '/' && i + 1 != name.size())) return false;
    }
    return true;
}

}  // namespace virtualization
