// The collector's application name on arbitrary bytes. The first byte
// chooses the form:
// - raw (even): the rest is a decoded query; a name found is trimmed, holds
//   no "|" and no "}", and stands in the query after a "|b:" that follows
//   the first "{o:c" with no "}" between them;
// - built (odd): the rest gives (NUL-separated) a prefix, the collector
//   object's text before "|b:", the name and what follows it; the pieces are
//   cleaned of what would end or open them early and joined, and the name
//   must come back trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BeaconFuzzPeers.h"
#include "uem/MobileRUMCollectorSpecialRequest.h"

namespace {

const char whiteSpace[] = " \t\n\v\f\r";

using beaconfuzz::part;

// The text with every occurrence of the characters removed.
std::string without(std::string text, const char* characters) {
    std::string out;
    for (const char c : text) {
        if (std::string(characters).find(c) == std::string::npos) out += c;
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

void checkRaw(const std::string& query) {
    const std::string name = uem::findMobileApplicationName(query);
    if (name.empty()) return;
    if (name != trimmed(name) || name.find_first_of("|}") != std::string::npos) abort();
    const std::size_t open = query.find("{o:c");
    if (open == std::string::npos) abort();
    const std::size_t marker = query.find("|b:", open);
    if (marker == std::string::npos || query.find('}', open) < marker) abort();
    if (query.find(name, marker + 3) == std::string::npos) abort();
}

void checkBuilt(const std::string& rest) {
    std::size_t at = 0;
    // No "{" in the prefix, so the object opens where the test puts it.
    const std::string prefix = without(part(rest, at), "{");
    // Neither "}" nor "|" before the marker, so the marker is the first one.
    const std::string object = without(part(rest, at), "}|");
    const std::string name = without(part(rest, at), "}|");
    const std::string after = part(rest, at);
    const std::string query = prefix + "{o:c" + object + "|b:" + name + (after.empty() ? "" : "|" + after);
    if (uem::findMobileApplicationName(query) != trimmed(name)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) != 0) {
        checkBuilt(rest);
    } else {
        checkRaw(rest);
    }
    return 0;
}
