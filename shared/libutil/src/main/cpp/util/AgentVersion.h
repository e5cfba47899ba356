// The agent's own build version, fixed at build time from the one version
// setting of the build. Constants; any thread.
#pragma once

#include <string>

namespace util {
namespace version {

// major.minor.revision.timestamp
std::string getFullVersion();
int getMajor();
int getMinor();
int getRevision();
int getBuild();
std::string getTimestamp();
// The source revision number; 0 when unknown.
int getSourceRevision();
std::string getSourceRevisionText();
// "yyyy.MM.dd HH:mm:ss" from the time stamp.
std::string getBuildDate();

}  // namespace version
}  // namespace util
