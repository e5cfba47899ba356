// What the loader knows of the Varnish release that hosts it: the version text
// that the host's "VCS_version" symbol points to, the release family it names
// and its major.minor.patch numbers. Plain values and stateless functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace varnish {

struct SemanticVersion {
    std::int32_t major = -1;
    std::int32_t minor = -1;
    std::int32_t patch = -1;

    // Orders by the weighted sum major * 100 + minor * 10 + patch.
    bool isLessThan(const SemanticVersion& other) const;
    bool equals(const SemanticVersion& other) const;
};

struct VarnishVersion {
    // The release families that the loader knows.
    enum Id : std::int32_t {
        VERSION_3_0_7 = 0,
        VERSION_4_0 = 1,
        VERSION_4_1 = 2,
        VERSION_5_0 = 3,
        VERSION_5_1 = 4,
        UNKNOWN = 5,
        NOT_FOUND = 6
    };

    std::int32_t versionId = NOT_FOUND;
    std::string versionText;
    SemanticVersion version;
    bool isPlus = false;
    // The host has no "VCS_version" symbol, or it holds null.
    bool notFound = false;

    bool isKnown() const { return versionId != UNKNOWN && versionId != NOT_FOUND; }
};

// The host's version from the process's global symbol scope.
VarnishVersion readVarnishVersion();
// The version that a host text names; the text's family decides versionId,
// the piece after "varnish-" (or "varnish-plus-") the numbers. Any malformed
// number makes the version UNKNOWN.
VarnishVersion parseVarnishVersion(const std::string& text);
// "major.minor.patch", each converted like std::stoi. Throws
// std::invalid_argument without exactly three parts, and what std::stoi throws.
SemanticVersion parseSemanticVersion(const std::string& text);

}  // namespace varnish
}  // namespace technology
