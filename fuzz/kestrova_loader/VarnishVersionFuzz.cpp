// Varnish release texts as a host's "VCS_version" may hold them: any bytes
// give a family id and, for a known family, three parsed numbers; the
// "major.minor.patch" parser either answers or throws a std::exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "technology/varnish/VarnishVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The host's text ends at its first NUL.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const technology::varnish::VarnishVersion version = technology::varnish::parseVarnishVersion(text);
    if (version.versionId < 0 || version.versionId > technology::varnish::VarnishVersion::UNKNOWN) std::abort();
    if (!version.isKnown() && version.version.major != -1) std::abort();
    try {
        const technology::varnish::SemanticVersion parsed = technology::varnish::parseSemanticVersion(text);
        (void)parsed.isLessThan(version.version);
    } catch (const std::exception&) {
        // a malformed text is refused
    }
    return 0;
}
