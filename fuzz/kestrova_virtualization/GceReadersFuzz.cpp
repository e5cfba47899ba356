// The GCE tags and attribute readers over a fake server that answers every
// request with the input (status 200, both content types). Each attribute is
// a line of the listing safe for a URL, with the answer as its value; the
// input's lines written as a JSON array of plain names read back as the tags.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "FixedAnswer.h"
#include "PlainNames.h"
#include "virtualization/MetadataText.h"
#include "virtualization/cloud/gce/GceMetadata.h"

namespace {

const char* const BOTH_TYPES = "application/json application/text";

void checkAttributes(const std::string& body) {
    FixedAnswer server(body, BOTH_TYPES);
    const std::vector<std::string> listing = virtualization::splitListingLines(body);
    const std::set<std::string> lines(listing.begin(), listing.end());
    for (const auto& attribute : virtualization::cloud::gce::getAttributes(server, "http://fuzz", nullptr)) {
        if (attribute.second != body || lines.count(attribute.first) == 0 ||
            !virtualization::isSafeListingName(attribute.first)) {
            __builtin_trap();
        }
    }
}

// Each line's letters and digits as one tag.
void checkWrittenTags(const std::string& text) {
    const std::vector<std::string> tags = plainNamesOfLines(text, 64);
    std::string array = "[";
    for (const std::string& tag : tags) array += (array.size() == 1 ? "\"" : ", \"") + tag + "\"";
    array += "]";
    FixedAnswer server(array, BOTH_TYPES);
    if (virtualization::cloud::gce::getTags(server, "http://fuzz") != tags) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    FixedAnswer server(body, BOTH_TYPES);
    try {
        (void)virtualization::cloud::gce::getTags(server, "http://fuzz");
    } catch (const std::exception&) {
    }
    checkAttributes(body);
    checkWrittenTags(body);
    return 0;
}
