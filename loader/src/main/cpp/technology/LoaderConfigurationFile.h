// The loader's own settings file "vemoragent.conf" in the agent's configuration
// directory, read into a loader configuration before anything else is applied
// to it; a missing or broken file still leaves the configuration completed from
// its defaults and the environment. Stateless; the entry's thread.
#pragma once

#include <string>

namespace agent {
class Configuration;
}
namespace util {
class Log;
}

namespace technology {

// Reads "<configuration directory>/vemoragent.conf". log may be null.
void readLoaderConfiguration(util::Log* log, agent::Configuration& configuration);
// Sets the loader's default wait (5 s), then applies the directive file at
// path. A missing file is silent; an unreadable or invalid one gives severe
// lines (an invalid one also the directives read, secrets masked); after
// either the environment and the defaults complete the configuration.
// log may be null.
void readConfigurationFile(const std::string& path, util::Log* log, agent::Configuration& configuration);

}  // namespace technology
