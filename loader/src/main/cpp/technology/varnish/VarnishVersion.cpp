#include "technology/varnish/VarnishVersion.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "processgroupid/ExecutableProbes.h"
#include "util/AprLifecycle.h"
#include "util/GlobalSymbol.h"

namespace technology {
namespace varnish {

namespace {

// The pieces between the separators, empty ones kept.
std::vector<std::string> splitAt(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

std::int64_t weight(const SemanticVersion& version) {
    return static_cast<std::int64_t>(version.major) * 100 + static_cast<std::int64_t>(version.minor) * 10 +
           version.patch;
}

}  // namespace

bool SemanticVersion::isLessThan(const SemanticVersion& other) const { return weight(*this) < weight(other); }

bool SemanticVersion::equals(const SemanticVersion& other) const {
    return major == other.major && minor == other.minor && patch == other.patch;
}

SemanticVersion parseSemanticVersion(const std::string& text) {
    const std::vector<std::string> parts = splitAt(text, ".");
    if (parts.size() != 3) {
        throw std::invalid_argument("varnish version number string '" + text +
                                    "' doesn't conform to the format 'major.minor.patch'");
    }
    SemanticVersion version;
    version.major = std::stoi(parts[0]);
    version.minor = std::stoi(parts[1]);
    version.patch = std::stoi(parts[2]);
    return version;
}

VarnishVersion parseVarnishVersion(const std::string& text) {
    VarnishVersion result;
    result.versionText = text;
    result.versionId = processgroupid::processgroupid_getVarnishVersionId(text.c_str());
    if (!result.isKnown()) return result;
    try {
        const std::vector<std::string> pieces = splitAt(text, "- ");
        result.isPlus = pieces.at(1) == "plus";
        result.version = parseSemanticVersion(pieces.at(result.isPlus ? 2 : 1));
    } catch (const std::exception&) {
        result.versionId = VarnishVersion::UNKNOWN;
    }
    return result;
}

VarnishVersion readVarnishVersion() {
    void* symbol = nullptr;
    bool found = false;
    {
        util::AprScope apr;
        found = util::findGlobalSymbol("VCS_version", &symbol);
    }
    // Only a pointer-sized data object is read as the text's address: a host
    // with a function or an array of that name must not be dereferenced.
    std::size_t size = 0;
    const bool isPointer = found && util::getDataSymbolSize(symbol, &size) && size == sizeof(const char*);
    const char* text = isPointer ? *static_cast<const char* const*>(symbol) : nullptr;
    if (text == nullptr) {
        VarnishVersion missing;
        missing.notFound = true;
        return missing;
    }
    return parseVarnishVersion(text);
}

}  // namespace varnish
}  // namespace technology
