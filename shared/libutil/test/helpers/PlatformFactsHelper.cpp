// Prints the platform facts that depend on the process's user and
// environment, so that tests can run it as another user or with another TZ.
//   PlatformFactsHelper [uid]   switches to the uid first (needs root)
// Prints "user=<name>" and "timezone=<offset>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/platform.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
        if (setresuid(uid, uid, uid) != 0) {
            std::perror("setresuid");
            return 1;
        }
    }
    std::printf("user=%s\n", util::platform::getUserName().c_str());
    std::printf("timezone=%s\n", util::platform::getTimeZoneOffset().c_str());
    return 0;
}
