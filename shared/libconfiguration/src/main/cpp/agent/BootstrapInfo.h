// The process-wide record of what the technology loader handed over: its
// version, the wait it consumed and the agent-core path. Written once at start
// (from JavaScript or the loader's exports), read from any thread afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

class BootstrapInfo {
public:
    struct Version {
        int32_t major;
        int32_t minor;
        int32_t revision;
        int32_t build;
        std::string timeStamp;
    };

    // Keeps at most 32 characters of the time stamp.
    static void setBootstrapVersion(int32_t major, int32_t minor, int32_t revision, int32_t build,
                                    const char* timeStamp);
    // Stores the version that a version text ("1.153.228.20180924-162843") gives,
    // as a handed-over version; null counts as empty.
    static void setBootstrapVersionText(const char* text);
    static bool isBootstrapVersionKnown();
    // "%d.%d.%d.%d" with the build when it is positive, else "%d.%d.%d.%s" with the time stamp.
    static std::string getBootstrapVersionString();
    // The build is reported only in the classic-product mode, else 0.
    static Version getBootstrapVersion();

    static void setWaitConsumed(uint64_t value);
    static bool isWaitConsumedKnown();
    static uint64_t getWaitConsumed();

    // Keeps at most 2047 characters.
    static void setAgentCorePath(const char* path);
    static bool isAgentCorePathKnown();
    static std::string getAgentCorePath();

    // Back to the state at load; for tests.
    static void reset();
};

// A version text split at its dots: the first three parts are the major, minor
// and revision numbers; a fourth part of digits only is the build number (and a
// fifth the time stamp), any other fourth part is the time stamp. Missing or
// unreadable parts give 0 and "". Null counts as empty.
BootstrapInfo::Version parseBootstrapVersionText(const char* text);

}  // namespace agent
