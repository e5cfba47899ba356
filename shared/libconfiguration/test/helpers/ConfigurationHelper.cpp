// Builds an agent configuration in a process of its own and prints what the
// tests ask for, one "name=value" line each, after the log lines ("log:<level>:<text>").
// Usage: ConfigurationHelper [--as-user <uid> <gid>] [--classic] <command> [arguments...]
//   --classic                       sets the classic-product mode flag first
//   options <text>                  parseOptionString with priority 20
//   arguments <0|1> <key=value...>  setFromArguments, the flag is environmentFirst
//   home                            the home directory
//   storage <storage option>        the storage directory
//   library-environment             the library found through the environment
#include <grp.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "agent/OrdwinModeFlag.h"
#include "testsupport/PrintingLog.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"

namespace {

void printOptions(agent::Configuration& c) {
    std::printf("server=%s\n", c.getServer().c_str());
    std::printf("buffersize=%lu\n", static_cast<unsigned long>(c.getBufferSize()));
    std::printf("agentname=%s\n", c.getAgentName().c_str());
    std::printf("tenant=%s\n", c.getTenant().c_str());
    std::printf("loglevelfile=%d\n", c.getFileLogLevel());
    std::printf("wait=%lu\n", static_cast<unsigned long>(c.getWait()));
    std::printf("loglevelcon=%d\n", c.getConsoleLogLevel());
}

}  // namespace

int main(int argc, char** argv) {
    int next = 1;
    if (argc > 3 && std::strcmp(argv[1], "--as-user") == 0) {
        gid_t gid = static_cast<gid_t>(std::atoi(argv[3]));
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(std::atoi(argv[2]))) != 0) {
            std::perror("dropping privileges");
            return 2;
        }
        next = 4;
    }
    if (next < argc && std::strcmp(argv[next], "--classic") == 0) {
        agent::setOrdwinModeFlag(true);
        ++next;
    }
    if (next >= argc) return 2;
    std::string command = argv[next++];
    testsupport::PrintingLog log(util::Log::LOG_FINEST, "log:");
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry);
    if (command == "options" && next < argc) {
        configuration.parseOptionString(argv[next], 20);
        printOptions(configuration);
    } else if (command == "arguments" && next < argc) {
        bool environmentFirst = std::strcmp(argv[next++], "1") == 0;
        configuration.setFromArguments(argc - next, argv + next, environmentFirst);
        printOptions(configuration);
    } else if (command == "home") {
        std::printf("home=%s\n", configuration.getHomeDirectory(nullptr).c_str());
    } else if (command == "storage" && next < argc) {
        configuration.parseOptionString((std::string("storage=") + argv[next]).c_str(), 20);
        std::printf("storage=%s\n", configuration.getStorageDirectory(nullptr).c_str());
    } else if (command == "library-environment") {
        std::string path;
        apr_status_t status = agent::Configuration::findAgentLibraryFromEnvironment(path);
        std::printf("status=%d\nlibrary=%s\n", status, path.c_str());
    } else {
        return 2;
    }
    return 0;
}
