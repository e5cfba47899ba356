/*
 * Turns the build's version macros into numbers and text; the composed strings go through the
 * getters here, so each macro is read in one place.
 */
#include "util/AgentVersion.h"

#include "kestrova/BuildVersion.h"

namespace util {
namespace version {

int getMajor() { return KESTROVA_VERSION_MAJOR; }
int getMinor() { return KESTROVA_VERSION_MINOR; }
int getRevision() { return KESTROVA_VERSION_REVISION; }
int getBuild() { return KESTROVA_VERSION_BUILD; }
std::string getTimestamp() { return KESTROVA_VERSION_TIMESTAMP; }

std::string getFullVersion() {
    return std::to_string(getMajor()) + "." + std::to_string(getMinor()) + "." + std::to_string(getRevision()) + "." +
           getTimestamp();
}

int getSourceRevision() { return 0; }

std::string getSourceRevisionText() { return std::to_string(getSourceRevision()); }

std::string getBuildDate() {
    const std::string stamp = getTimestamp();
    // Only a 15-character stamp with '-' at index 8 is cut up: 20240131-235959 gives 2024.01.31
    // 23:59:59. Any other stamp is returned unchanged, which also keeps substr within range.
    if (stamp.size() != 15 || stamp[8] != '-') return stamp;
    return stamp.substr(0, 4) + "." + stamp.substr(4, 2) + "." + stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" +
           stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

}  // namespace version
}  // namespace util
