// Which Apache httpd a process is, from its revision record or its version
// text. Plain functions; any thread.
#pragma once

namespace technology {
namespace apache {

enum ApacheVersion { APACHE_UNKNOWN = 0, APACHE_2_0 = 1, APACHE_2_2 = 2, APACHE_2_4 = 3 };

// APACHE_UNKNOWN when the pair names none of the three (the text decides then).
ApacheVersion classifyApacheRevision(int major, int minor);
// From a server version or description text; null is unknown.
ApacheVersion classifyApacheVersionText(const char* text);
// "2.0", "2.2", "2.4" or "(version not determined)".
const char* getApacheVersionName(ApacheVersion version);

}  // namespace apache
}  // namespace technology
