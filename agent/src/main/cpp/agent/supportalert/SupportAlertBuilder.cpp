/*
 * Adds aging to the artifact directory builder: store() first lets the base class store the
 * directory, then trims the oldest directories beside it. Whether it trims is fixed at
 * construction, from an argument or from the agent being standalone. The number to keep is read
 * from a flag at each store.
 */
#include "agent/supportalert/SupportAlertBuilder.h"

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "util/DirectoryAging.h"

namespace agent {
namespace supportalert {

namespace {

constexpr const char* ALERT_KEEP_FLAG = "supportAlertBuilderMaxNumDirectoriesToKeep";
constexpr std::int32_t ALERT_DEFAULT_KEEP = 10;

}  // namespace

SupportAlertBuilder::SupportAlertBuilder(const std::string& baseDirectory, const std::string& summaryTitle,
                                         bool agingEnabled, const std::string& agentType,
                                         const std::string& installerVersion, util::FlagRegistry& flagRegistry,
                                         util::Log* log, Clock clock)
    : ArtifactDirBuilder(baseDirectory, summaryTitle, agentType, installerVersion, flagRegistry, log, clock),
      flagRegistry_(flagRegistry),
      agingEnabled_(agingEnabled) {}

SupportAlertBuilder::SupportAlertBuilder(const std::string& summaryTitle, Agent& agent,
                                         util::FlagRegistry& flagRegistry, util::Log* log, Clock clock)
    : ArtifactDirBuilder(agent.getConfiguration().getSupportAlertsDirectory(nullptr).toStdString(), summaryTitle, agent,
                         flagRegistry, log, clock),
      flagRegistry_(flagRegistry),
      agingEnabled_(agent.isStandalone()) {}

void SupportAlertBuilder::store() {
    ArtifactDirBuilder::store();
    // Without aging the directories pile up here, as nothing else in this class removes them.
    if (!agingEnabled_) return;
    // A negative count keeps everything: as unsigned it exceeds any count.
    const std::int32_t keep = flagRegistry_.getIntFlag(ALERT_KEEP_FLAG, ALERT_DEFAULT_KEEP)->get();
    // Widening to 64 bits before dropping the sign turns -1 into 18446744073709551615, while 10
    // stays 10. The aging call gets a log in debug mode only.
    util::ageOldestDirectories(getBaseDirectory(), static_cast<std::uint64_t>(static_cast<std::int64_t>(keep)),
                               isDebug() ? getLog() : nullptr);
}

}  // namespace supportalert
}  // namespace agent
