/*
 * Applies the loader's settings file to a configuration in one of two ways. A file that parses and
 * applies cleanly ends the work at once; after a configuration or APR error the function goes on
 * to complete the configuration from other sources. Other exceptions pass to the caller.
 */
#include "technology/LoaderConfigurationFile.h"

#include <apr_errno.h>

#include "agent/Configuration.h"
#include "agent/config/ConfigException.h"
#include "agent/config/DirectiveFile.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/ExceptionText.h"
#include "util/Log.h"

namespace technology {

namespace {

const char* const LOADER_CONFIGURATION_FILE = "vemoragent.conf";
// Microseconds: 5,000,000 are 5 seconds.
const std::uint64_t LOADER_DEFAULT_WAIT = 5000000;

bool admitsSevere(util::Log* log) { return log != nullptr && log->isEnabled(util::Log::LOG_SEVERE); }

}  // namespace

void readLoaderConfiguration(util::Log* log, agent::Configuration& configuration) {
    util::AprPool pool;
    readConfigurationFile(configuration.getConfigDirectory(pool.get()).toStdString() + "/" + LOADER_CONFIGURATION_FILE,
                          log, configuration);
}

void readConfigurationFile(const std::string& path, util::Log* log, agent::Configuration& configuration) {
    // Set before the file is applied, so that the file can still override it.
    configuration.setWait(LOADER_DEFAULT_WAIT);
    // Declared outside the try block because the handler dumps what was parsed up to the error.
    agent::config::DirectiveFile directives;
    try {
        directives.parse(path, log);
        configuration.applyDirectives(directives.getRoot(), -1);
        return;
    } catch (const agent::config::ConfigException& error) {
        if (admitsSevere(log)) {
            log->logf(util::Log::LOG_SEVERE, "bootstrap: Error in configuration: %s", error.what());
            log->log(util::Log::LOG_SEVERE, "bootstrap: Parsed configuration:");
            directives.dump(log, util::Log::LOG_SEVERE);
        }
    } catch (const util::AprException& error) {
        // A missing file is a normal case and stays silent; other APR errors are logged when the
        // log admits severe lines.
        if (!APR_STATUS_IS_ENOENT(error.getStatus()) && admitsSevere(log)) {
            log->logf(util::Log::LOG_SEVERE, "bootstrap: Input/output error while reading configuration file '%s': %s",
                      path.c_str(), util::getExceptionText(error).c_str());
        }
    }
    // The environment and the defaults complete what the file could not give.
    (void)configuration.applyOptions(agent::OptionProperties(), true, 20);
}

}  // namespace technology
