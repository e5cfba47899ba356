// A version number parsed from text ("1.153.228.20180924-162843", "2.5") and
// printed back. A plain value; not synchronised.
#pragma once

#include <apr.h>

#include <string>

namespace util {

class Version {
public:
    // Splits at '.'; fields 0 to 2 are numbers (-1 when unreadable), field 3 the
    // time stamp text. Throws AssertionErrorException for more than four fields.
    explicit Version(const std::string& text);
    Version(int major, int minor, int revision, int build, const std::string& timestamp)
        : major_(major), minor_(minor), revision_(revision), build_(build), timestamp_(timestamp) {}

    static void setVersionPart(const std::string& text, apr_uint32_t position, apr_uint32_t length,
                               apr_uint32_t& curVersionPart, Version& version);
    std::string toString() const;

    int getMajor() const { return major_; }
    int getMinor() const { return minor_; }
    int getRevision() const { return revision_; }
    int getBuild() const { return build_; }
    const std::string& getTimestamp() const { return timestamp_; }

private:
    int major_ = -1;
    int minor_ = -1;
    int revision_ = -1;
    int build_ = 0;
    std::string timestamp_;
};

}  // namespace util
