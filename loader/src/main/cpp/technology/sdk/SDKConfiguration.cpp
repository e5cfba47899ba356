/*
 * Names the SDK agent after the running executable and passes the SDK's arguments to the general
 * configuration parser in argv form.
 */
#include "technology/sdk/SDKConfiguration.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

namespace technology {
namespace sdk {

namespace {

const char* const NAME_CHARACTERS = "_-.";

// The file name of the process's executable, or "" when the link cannot be read.
std::string executableName() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink() adds no terminating 0, so the path is built from the returned length. For
    // "/usr/bin/app" the function returns "app".
    if (length <= 0) return std::string();
    const std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SDKConfiguration::SDKConfiguration(util::Log* log, util::FlagRegistry* flagRegistry)
    : agent::Configuration(log, agent::AGENT_TYPE_SDK, flagRegistry) {
    const std::string name = executableName();
    util::String agentName(name.empty() ? "unnamed" : name.c_str());
    // The name becomes part of file names.
    sanitizeName(agentName, NAME_CHARACTERS);
    setAgentName(agentName);
}

void parseConfigurationArgs(agent::Configuration& configuration, const std::vector<std::string>& arguments,
                            bool environmentFirst) {
    // The count is narrowed to int for the parser below, so a larger one must be refused first.
    if (arguments.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("too many arguments");
    std::vector<const char*> texts;
    texts.reserve(arguments.size() + 1);
    // The pointers borrow the strings in arguments, which must stay unchanged until the parser
    // returns.
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    // Ends the array with null as in argv; the count passed on does not include it.
    texts.push_back(nullptr);
    (void)configuration.setFromArguments(static_cast<int>(arguments.size()), texts.data(), environmentFirst);
}

}  // namespace sdk
}  // namespace technology
