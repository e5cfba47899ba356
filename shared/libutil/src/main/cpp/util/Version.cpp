#include "util/Version.h"

#include <cstdio>

#include "agent/OrdwinModeFlag.h"
#include "util/Preconditions.h"

namespace util {

Version::Version(const std::string& text) : build(agent::isOrdwinModeFlagSet() ? -1 : 0) {
    apr_uint32_t curVersionPart = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            if (start < text.size()) {
                setVersionPart(text, static_cast<apr_uint32_t>(start), static_cast<apr_uint32_t>(text.size() - start),
                               curVersionPart, *this);
            }
            break;
        }
        setVersionPart(text, static_cast<apr_uint32_t>(start), static_cast<apr_uint32_t>(dot - start), curVersionPart,
                       *this);
        start = dot + 1;
    }
}

void Version::setVersionPart(const std::string& text, apr_uint32_t position, apr_uint32_t length,
                             apr_uint32_t& curVersionPart, Version& version) {
    KESTROVA_ASSERT(curVersionPart <= 3);
    const std::string part = text.substr(position, length);
    if (curVersionPart == 3) {
        version.timestamp = part;
    } else {
        int value;
        if (std::sscanf(part.c_str(), "%d", &value) != 1) value = -1;
        int* fields[] = {&version.major, &version.minor, &version.revision};
        *fields[curVersionPart] = value;
    }
    ++curVersionPart;
}

std::string Version::toString() const {
    if (major < 0) return "-1";
    std::string out = std::to_string(major);
    if (minor >= 0) {
        out += "." + std::to_string(minor);
        if (revision >= 0) {
            out += "." + std::to_string(revision);
            if (build >= 1) {
                out += "." + std::to_string(build);
            } else if (!timestamp.empty()) {
                out += "." + timestamp;
            }
        }
    }
    return out;
}

}  // namespace util
