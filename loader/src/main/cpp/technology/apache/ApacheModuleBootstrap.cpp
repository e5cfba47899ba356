// The Apache httpd entry: httpd loads the loader as a module. The loader
// fills its module record for the httpd version it finds in the process,
// collects its two directives' text, and when httpd registers the module's
// hooks loads the Apache agent library, which registers its own hooks in the
// loader's place. httpd calls everything on its configuration thread.
#include <apr_general.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "technology/LibraryConstructors.h"
#include "technology/TechnologyEntry.h"
#include "technology/apache/ApacheModule.h"
#include "technology/apache/ApacheVersion.h"
#include "util/AgentLog.h"
#include "util/AprLifecycle.h"
#include "util/Environment.h"
#include "util/GlobalSymbol.h"

using technology::apache::ApacheCommand;
using technology::apache::ApacheModule;
using technology::apache::ApacheRevision;

extern "C" {
__attribute__((visibility("default"))) ApacheModule kestrova_module = {};
// An alias is a second name for the same object, so filling kestrova_module fills the record under
// all three names, and httpd's LoadModule line may use whichever it likes.
__attribute__((visibility("default"))) extern ApacheModule vemoragent_module __attribute__((alias("kestrova_module")));
__attribute__((visibility("default"))) extern ApacheModule qvagent_module __attribute__((alias("kestrova_module")));
// The module record the agent is told to use.
__attribute__((visibility("default"))) ApacheModule* moduleToUse = &kestrova_module;
}

namespace {

using GetRevision = void (*)(ApacheRevision*);
using GetVersionText = const char* (*)();
using SetModuleToUse = void (*)(ApacheModule*);

const char* const APACHE_AGENT_NAME = "kestrovaapache";
const char* const CONFIG_VARIABLE = "QV_APACHEBOOTSTRAPCONFIG";
// OR_ALL and TAKE1 repeat httpd's macros of the same names: the directive is allowed in every
// context and takes exactly one argument.
const int OR_ALL = 31;
const int TAKE1 = 1;
// Directives the table holds besides its empty terminator.
const std::size_t DIRECTIVE_LIMIT = 20;

// The values at the head of the module record that differ between httpd versions.
struct ModuleColumn {
    int version;
    int minorVersion;
    unsigned long magic;
};
// By technology::apache::ApacheVersion, from 2.0 on.
const ModuleColumn MODULE_COLUMNS[] = {
    {20020903, 14, 0x41503230UL}, {20051115, 23, 0x41503232UL}, {20120211, 0, 0x41503234UL}};

// Declared ahead because the table below needs its address.
const char* appendApacheBootstrapConfig(void* parameters, void* directoryConfiguration, const char* argument);

// Two of the 21 rows are filled; the others are zero, and the first null name ends the table for
// httpd. The array is not const because copyCommandTable later overwrites it in place.
ApacheCommand commandTable[DIRECTIVE_LIMIT + 1] = {
    {"KestrovaConfig", appendApacheBootstrapConfig, nullptr, OR_ALL, TAKE1, "agent configuration"},
    {"VemorAgentConfig", appendApacheBootstrapConfig, nullptr, OR_ALL, TAKE1, "agent configuration"}};

// What the detection found, for the log.
technology::apache::ApacheVersion detectedVersion = technology::apache::APACHE_UNKNOWN;
ApacheRevision revision = {};
const char* versionText = nullptr;

// Kept at file scope so that the bootstrap outlives the registration call, as the agent's hooks
// do.
std::unique_ptr<Bootstrap> apacheBootstrap;

// Looks httpd's functions up by name at run time, because the library is also loaded into
// processes that do not have them. The numeric revision is tried first; the version text is the
// fallback when that function is missing or its numbers are not recognised. versionText therefore
// stays null when the revision was enough, and its log line is left out.
technology::apache::ApacheVersion detectApacheVersion() {
    if (const auto getRevision = util::findGlobalFunction<GetRevision>("ap_get_server_revision")) {
        getRevision(&revision);
        const auto version = technology::apache::classifyApacheRevision(revision.major, revision.minor);
        if (version != technology::apache::APACHE_UNKNOWN) return version;
    }
    auto getText = util::findGlobalFunction<GetVersionText>("ap_get_server_version");
    if (getText == nullptr) getText = util::findGlobalFunction<GetVersionText>("ap_get_server_description");
    if (getText == nullptr) return technology::apache::APACHE_UNKNOWN;
    versionText = getText();
    return technology::apache::classifyApacheVersionText(versionText);
}

void fillApacheModule(ApacheModule& module) {
    detectedVersion = detectApacheVersion();
    // An unknown version leaves the magic at zero, so the record does not pass for a module of
    // some httpd version.
    if (detectedVersion == technology::apache::APACHE_UNKNOWN) return;
    // The unknown version has no row, so the version values are shifted by one: value 1 reads row
    // 0. A new version needs its row at the matching place.
    const ModuleColumn& column = MODULE_COLUMNS[detectedVersion - 1];
    module.version = column.version;
    module.minor_version = column.minorVersion;
    // httpd assigns the real index when it adds the module.
    module.module_index = -1;
    module.name = "kestrova_module.cpp";
    module.dynamic_load_handle = nullptr;
    module.next = nullptr;
    module.magic = column.magic;
    module.rewrite_args = nullptr;
    module.create_dir_config = nullptr;
    module.merge_dir_config = nullptr;
    module.create_server_config = nullptr;
    module.merge_server_config = nullptr;
}

const char* appendApacheBootstrapConfig(void*, void*, const char* argument) {
    try {
        const char* value = util::environment::getenv(CONFIG_VARIABLE);
        // Joins the directives with commas in the order they are read: "a=1" and then "b=2" leave
        // "a=1,b=2". The environment holds the text because, unlike this file's variables, it
        // survives an unload and reload of the library; registerAgentHooks parses it at a later
        // registration.
        const std::string text = value != nullptr ? std::string(value) + "," + argument : std::string(argument);
        (void)util::environment::setenv(CONFIG_VARIABLE, text.c_str(), 1);
    } catch (...) {
        // httpd goes on; the agent misses the directive
    }
    // Null tells httpd that the directive was accepted.
    return nullptr;
}

// The first registration in a process environment only sets the marker:
// httpd reads its configuration twice at start.
bool checkAndMarkBootstrapped() {
    if (util::environment::getenv("QV_ISBOOTSTRAPPED") != nullptr) return true;
    // Read before the loader's own marker is set. Normally the first call returns false and the
    // next one true; with VEMOR_ISBOOTSTRAPPED already in the environment even the first returns
    // true.
    const bool marked = util::environment::getenv("VEMOR_ISBOOTSTRAPPED") != nullptr;
    (void)util::environment::setenv("QV_ISBOOTSTRAPPED", "1", 1);
    return marked;
}

// Logs at registration what was detected in the library constructor, where no bootstrap log exists
// yet. If httpd's revision function was not found, the first line shows 0.0.0().
void logApacheVersion(util::AgentLog& log) {
    if (!log.isEnabled(util::Log::LOG_INFO)) return;
    log.logf(util::Log::LOG_INFO, "Apache reports revision %d.%d.%d(%s)", revision.major, revision.minor,
             revision.patch, revision.add_string != nullptr ? revision.add_string : "");
    if (versionText != nullptr) log.logf(util::Log::LOG_INFO, "Apache reports version string %s", versionText);
    log.logf(util::Log::LOG_INFO, "=> Detected Apache version %s",
             technology::apache::getApacheVersionName(detectedVersion));
}

// Takes the agent's directives over; a longer table than the loader's is cut.
void copyCommandTable(const ApacheCommand* agentTable, util::AgentLog& log) {
    std::size_t count = 0;
    while (count < DIRECTIVE_LIMIT && agentTable[count].name != nullptr) {
        commandTable[count] = agentTable[count];
        ++count;
    }
    // Row 20 is read only when rows 0 to 19 all had names, so the read never goes past the agent's
    // terminator.
    if (count == DIRECTIVE_LIMIT && agentTable[count].name != nullptr) {
        log.logf(util::Log::LOG_WARNING, "bootstrap: the agent's directives beyond the first %d are ignored",
                 static_cast<int>(DIRECTIVE_LIMIT));
    }
    // Clears the rest including the last row, so a terminator is always present. With a one-row
    // agent table this also removes the loader's own second directive.
    for (std::size_t rest = count; rest <= DIRECTIVE_LIMIT; ++rest) commandTable[rest] = ApacheCommand();
}

void registerAgentHooks(void* pool) {
    // Leaves before anything is loaded; in that pass the loader's own directives only collect
    // their text.
    if (!checkAndMarkBootstrapped()) return;
    apacheBootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *apacheBootstrap;
    util::AgentLog& log = *bootstrap.getLog();
    logApacheVersion(log);
    agent::Configuration configuration(&log, agent::AGENT_TYPE_APACHE, &bootstrap.getFlagRegistry());
    // Holds the directives gathered in an earlier configuration pass, or null if there were none.
    const char* options = util::environment::getenv(CONFIG_VARIABLE);
    (void)configuration.parseOptionString(options != nullptr ? options : "", -1);
    const apr_status_t status = bootstrap.loadAgent(agent::AGENT_TYPE_APACHE, technology::MAIN_BINARIES_KEY,
                                                    configuration, APACHE_AGENT_NAME, "");
    if (status != APR_SUCCESS) {
        log.logf(util::Log::LOG_SEVERE, "bootstrap: Failed to load agent: %s", bootstrap.getLoadError(status).c_str());
        // The loader's own two directives stay in the table, so httpd still accepts configuration
        // lines that use them.
        return;
    }
    void* address = nullptr;
    apr_status_t found = bootstrap.getSymbol(&address, "kestrovaapache_setModuleToUse");
    if (found != APR_SUCCESS) {
        log.logf(util::Log::LOG_SEVERE, "bootstrap: DSO error: %s", bootstrap.getLoadError(found).c_str());
        return;
    }
    // httpd knows the loader's record, not the agent's, so the agent must be given that record
    // before its hooks are registered below.
    reinterpret_cast<SetModuleToUse>(address)(moduleToUse);
    // Reuses address, this time for a data object: the agent's own module record, from which only
    // the directives and the hook function are taken.
    found = bootstrap.getSymbol(&address, "kestrova_module");
    if (found != APR_SUCCESS) {
        log.logf(util::Log::LOG_SEVERE, "bootstrap: DSO error: %s", bootstrap.getLoadError(found).c_str());
        return;
    }
    const ApacheModule& agentModule = *static_cast<const ApacheModule*>(address);
    if (agentModule.cmds != nullptr) copyCommandTable(agentModule.cmds, log);
    // Nothing in this function logs after this point, and the file is closed before the agent's
    // code takes over.
    log.closeFile();
    if (agentModule.register_hooks != nullptr) agentModule.register_hooks(pool);
}

// The function httpd calls. Exceptions stop here because they must not pass through httpd's C
// frames.
void registerApacheHooks(void* pool) {
    try {
        registerAgentHooks(pool);
    } catch (...) {
        // httpd goes on without the agent
    }
}

}  // namespace

namespace technology {
namespace apache {

// Runs while the library is being loaded, so the record is complete before httpd looks it up and
// reads it. If APR cannot be initialised the record stays all zero.
void initApacheModule() {
    const util::AprScope apr;
    if (!apr.isInitialized()) return;
    fillApacheModule(kestrova_module);
    // httpd keeps this pointer, which is why the agent's directives are later copied into the same
    // array instead of replacing it.
    kestrova_module.cmds = commandTable;
    kestrova_module.register_hooks = registerApacheHooks;
}

}  // namespace apache
}  // namespace technology
