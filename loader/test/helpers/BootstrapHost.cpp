// A host process for one Bootstrap of the loader's code (linked in): runs the
// arguments as steps and prints one "key=value" line per answer:
//   load:TYPE:AGENT   Bootstrap::loadAgent for the agent type's number and the
//                     agent name, options from $BOOTSTRAP_OPTIONS
//   symbol:NAME       Bootstrap::getSymbol
//   unload            Bootstrap::unloadAgent
//   destroy           deletes the Bootstrap
//   mapped:AGENT      whether a library lib<AGENT>.so is mapped into the process
//   sdkname           the agent name of an SDK configuration
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "technology/sdk/SDKConfiguration.h"
#include "util/AgentLog.h"

namespace {

bool isMapped(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() > fileName.size() &&
            line.compare(line.size() - fileName.size(), fileName.size(), fileName) == 0 &&
            line[line.size() - fileName.size() - 1] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Bootstrap> bootstrap(new Bootstrap());
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string argument = step.substr(step.find(':') + 1);
        if (step.rfind("load:", 0) == 0) {
            const agent::AgentType type = static_cast<agent::AgentType>(std::atoi(argument.c_str()));
            const std::string agentName = argument.substr(argument.find(':') + 1);
            agent::Configuration configuration(bootstrap->getLog(), type, &bootstrap->getFlagRegistry());
            const char* options = std::getenv("BOOTSTRAP_OPTIONS");
            (void)configuration.parseOptionString(options != nullptr ? options : "", 20);
            std::printf("load=%d\n", bootstrap->loadAgent(type, "main", configuration, agentName, ""));
        } else if (step.rfind("symbol:", 0) == 0) {
            void* address = nullptr;
            std::printf("symbol=%d\n", bootstrap->getSymbol(&address, argument.c_str()));
        } else if (step == "unload") {
            std::printf("unload=%d\n", bootstrap->unloadAgent());
        } else if (step == "destroy") {
            bootstrap.reset();
            std::printf("destroyed\n");
        } else if (step.rfind("mapped:", 0) == 0) {
            std::printf("mapped=%d\n", isMapped("lib" + argument + ".so") ? 1 : 0);
        } else if (step == "sdkname") {
            technology::sdk::SDKConfiguration configuration(nullptr, nullptr);
            std::printf("sdkname=%s\n", configuration.getAgentName().c_str());
        } else {
            std::printf("error=unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
