// A support alert: an artifact directory in the agent's support-alerts
// directory, after whose store only the newest directories there are kept
// ("supportAlertBuilderMaxNumDirectoriesToKeep", default 10) when aging is on.
// Lives on its user's stack for one alert; one thread.
#pragma once

#include <string>

#include "agent/supportalert/ArtifactDirBuilder.h"

namespace agent {

class Agent;

namespace supportalert {

class SupportAlertBuilder : public ArtifactDirBuilder {
public:
    // Text form, with the values of the agent's support-alert context.
    SupportAlertBuilder(const std::string& baseDirectory, const std::string& summaryTitle, bool agingEnabled,
                        const std::string& agentType, const std::string& installerVersion,
                        util::FlagRegistry& flagRegistry, util::Log* log, Clock clock = &apr_time_now);
    // Agent form: the configuration's support-alerts directory; aging in a
    // standalone agent only.
    SupportAlertBuilder(const std::string& summaryTitle, Agent& agent, util::FlagRegistry& flagRegistry, util::Log* log,
                        Clock clock = &apr_time_now);

    void store();

private:
    util::FlagRegistry& flagRegistry_;
    const bool agingEnabled_;
};

}  // namespace supportalert
}  // namespace agent
