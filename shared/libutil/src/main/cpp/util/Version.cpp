#include "util/Version.h"

#include <cstdio>

#include "agent/OrdwinModeFlag.h"
#include "util/Preconditions.h"

namespace util {

Version::Version(const std::string& text) : build_(agent::isOrdwinModeFlagSet() ? -1 : 0) {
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
    KESTROVA_ASSERT_TEXT(curVersionPart <= 3, "curVersionPart <= 3");
    const std::string part = text.substr(position, length);
    if (curVersionPart == 3) {
        version.timestamp_ = part;
    } else {
        int value;
        if (std::sscanf(part.c_str(), "%d", &value) != 1) value = -1;
        int* fields[] = {&version.major_, &version.minor_, &version.revision_};
        *fields[curVersionPart] = value;
    }
    ++curVersionPart;
}

std::string Version::toString() const {
    if (major_ < 0) return "-1";
    std::string out = std::to_string(major_);
    if (minor_ >= 0) {
        out += "." + std::to_string(minor_);
        if (revision_ >= 0) {
            out += "." + std::to_string(revision_);
            if (build_ >= 1) {
                out += "." + std::to_string(build_);
            } else if (!timestamp_.empty()) {
                out += "." + timestamp_;
            }
        }
    }
    return out;
}

}  // namespace util
