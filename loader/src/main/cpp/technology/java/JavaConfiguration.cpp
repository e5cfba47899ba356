/*
 * Extends the base configuration with the Java agent's options, an extra timer mode and a computed
 * log file path. buildOptionTable ties option names to fields. applyOptions lets the base merge
 * the values first and then works on the result: it fills an empty agent name and builds the log
 * file path, which may contain that name, so the order of these steps matters.
 */
#include "technology/java/JavaConfiguration.h"

#include <memory>

#include "agent/OptionTable.h"
#include "technology/java/JavaDebugFlags.h"
#include "util/AprPool.h"
#include "util/Path.h"

namespace technology {
namespace java {

JavaConfiguration::JavaConfiguration(util::Log* log, util::FlagRegistry* flagRegistry)
    : agent::Configuration(log, agent::AGENT_TYPE_JAVA, flagRegistry),
      maxMethodTableSize_(65536),
      useBootstrapClassLoaderSearch_(false),
      enableLockContentionMonitoring_(false),
      jdwpPresent_(false) {
    // Without a registry the handle stays empty and isDebugJavaAgent answers false.
    if (flagRegistry != nullptr) debugJavaAgent_ = flagRegistry->getBoolFlag("debugJavaAgentNative", false);
    replaceDebugFlags(std::unique_ptr<agent::DebugFlags>(new JavaDebugFlags(log, flagRegistry)));
}

const std::vector<agent::TimerMode>& JavaConfiguration::getTimerModes() const {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The "java" mode is added to a copy of the base table.
    static const std::vector<agent::TimerMode> modes = [] {
        std::vector<agent::TimerMode> table = agent::TimerMode::getTable();
        table.push_back(agent::TimerMode{"java", JAVA_TIMER_MODE_BITS, false, nullptr});
        return table;
    }();
    return modes;
}

void JavaConfiguration::buildOptionTable(agent::OptionTable& table) {
    agent::Configuration::buildOptionTable(table);
    table.add("logpath", agent::OptionEntry::text("", logPath_));
    table.add("exclude", agent::OptionEntry::text("", exclude_));
    table.add("maxmethodtablesize", agent::OptionEntry::size("", maxMethodTableSize_, 1));
    table.add("usebootstrapclassloadersearch", agent::OptionEntry::boolean("", useBootstrapClassLoaderSearch_));
    table.add("enablelockcontentionmonitoring", agent::OptionEntry::boolean("", enableLockContentionMonitoring_));
    table.add("isjdwppresent", agent::OptionEntry::boolean("IS_JDWP_PRESENT", jdwpPresent_));
}

bool JavaConfiguration::applyOptions(const agent::OptionProperties& properties, bool environmentFirst,
                                     std::int32_t /*priority*/) {
    const bool applied = agent::Configuration::applyOptions(properties, environmentFirst, 20);
    if (getAgentName().isEmpty()) setAgentName(util::String("unnamed"));
    // With neither a log path nor a log file set, the log file setting is left alone.
    if (logPath_.isEmpty() && getLogFile().isEmpty()) return applied;
    std::string directory;
    if (!logPath_.isEmpty()) {
        directory = util::Path::normalize(logPath_.toStdString());
    } else {
        // The pool has to live only until the directory is copied into the std::string.
        util::AprPool pool;
        directory = getLogDirectory(pool.get()).toStdString();
    }
    // With log path /opt/logs, already in normal form, and neither a log file nor an agent name
    // given, the result is /opt/logs/vemoragent_unnamed.log.
    const std::string name =
        !getLogFile().isEmpty() ? getLogFile().toStdString() : "vemoragent_" + getAgentName().toStdString() + ".log";
    setLogFile(util::String(directory + "/" + name));
    return applied;
}

}  // namespace java
}  // namespace technology
