/*
 * Sorts an Apache httpd revision pair or a version text into one of three release lines and turns
 * the result back into a printable name. The functions share no state, and input they cannot place
 * gives APACHE_UNKNOWN.
 */
#include "technology/apache/ApacheVersion.h"

#include <cstring>

namespace technology {
namespace apache {

ApacheVersion classifyApacheRevision(int major, int minor) {
    // A major of 12 counts as 2 only together with minor 0: 12.0 gives APACHE_2_0, while 12.2 and
    // 12.4 are unknown.
    if ((major == 2 || major == 12) && minor == 0) return APACHE_2_0;
    if (major == 2 && minor == 2) return APACHE_2_2;
    if (major == 2 && minor == 4) return APACHE_2_4;
    return APACHE_UNKNOWN;
}

ApacheVersion classifyApacheVersionText(const char* text) {
    if (text == nullptr) return APACHE_UNKNOWN;
    // Only the first "Apache/" is read, and by prefix, so "Apache/2.4.6" is 2.4. An unlisted
    // number such as "Apache/2.3" does not end the search; the product names below still get their
    // turn.
    if (const char* apache = std::strstr(text, "Apache/")) {
        const char* number = apache + std::strlen("Apache/");
        if (std::strncmp(number, "2.0", 3) == 0) return APACHE_2_0;
        if (std::strncmp(number, "2.2", 3) == 0) return APACHE_2_2;
        if (std::strncmp(number, "2.4", 3) == 0) return APACHE_2_4;
    }
    if (std::strstr(text, "IBM_HTTP_Server/7") != nullptr ||
        std::strstr(text, "Oracle-Application-Server-11") != nullptr) {
        return APACHE_2_2;
    }
    if (std::strstr(text, "Oracle-Application-Server-10") != nullptr ||
        std::strstr(text, "IBM_HTTP_Server/6") != nullptr) {
        return APACHE_2_0;
    }
    return APACHE_UNKNOWN;
}

const char* getApacheVersionName(ApacheVersion version) {
    switch (version) {
        case APACHE_2_0:
            return "2.0";
        case APACHE_2_2:
            return "2.2";
        case APACHE_2_4:
            return "2.4";
        default:
            return "(version not determined)";
    }
}

}  // namespace apache
}  // namespace technology
