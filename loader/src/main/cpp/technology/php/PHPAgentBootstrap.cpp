// The PHP entry: PHP loads the loader as an extension and asks it for its
// module record. The loader finds the PHP agent library, lets PHP load it as a
// second extension and hands the bootstrap state to it; to PHP it answers a
// record of its own that does nothing in PHP. PHP calls it on its start-up
// thread.
#include <apr_general.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "technology/LibraryConstructors.h"
#include "technology/LoaderConfigurationFile.h"
#include "technology/TechnologyEntry.h"
#include "technology/php/ZendModuleEntry.h"
#include "technology/php/ZendVersion.h"
#include "util/AgentLog.h"
#include "util/AprLifecycle.h"
#include "util/Environment.h"
#include "util/GlobalSymbol.h"

using technology::php::ZendModuleEntry;

KESTROVA_ENTRY_EXPORT ZendModuleEntry* get_module();

namespace {

using TsResourceEx = void* (*)(int, void*);
using CfgGetString = int (*)(const char*, char**);
using GetZendVersion = const char* (*)();
using PhpLoadExtension = int (*)(const char*, int, int);
using PhpLoadExtensionTs = int (*)(const char*, int, int, void*);
using SetBootstrapped2Php = void (*)(int, int, int, int, const char*);
using SetAgentCorePathPhp = void (*)(const char*);
using GetModuleBootstrap = ZendModuleEntry* (*)();

const char* const PHP_AGENT_NAME = "kestrovaphp";
const char* const PHP_BINARIES_KEY = "php";
const char* const BOOTSTRAPPED_NAME = "Corvaline bootstrap agent";

// The values are given by position, so their order must follow ZendModuleEntry. The name reports a
// failed bootstrap from the start, so an early return or an exception needs no extra step to tell
// PHP; loadPhpAgent replaces it as its last step.
ZendModuleEntry moduleEntry = {sizeof(ZendModuleEntry),
                               0,
                               0,
                               0,
                               nullptr,
                               nullptr,
                               "kestrovaphp (bootstrap failed, see agent log for details)",
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               "0.0",
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               0,
                               nullptr,
                               0,
                               ""};

// The build id the record names for an older engine; it must outlive PHP's use.
std::string olderEngineBuildId;

// The PHP bootstrap of the latest get_module, and what its lines need.
std::unique_ptr<Bootstrap> phpBootstrap;
// Set in bootstrapPhp once the flag registry has been asked; until then, on the first get_module,
// logDebug drops its lines.
bool debug = false;
void* resourceContext = nullptr;
bool threadSafe = false;

// Needs phpBootstrap to be set, so code that runs before its creation in bootstrapPhp must not log
// through it.
util::AgentLog& phpLog() { return *phpBootstrap->getLog(); }

// Declared apart from the definition because GCC does not accept a trailing attribute on a
// definition. The attribute makes the compiler check the arguments against the format.
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) {
    if (!debug) return;
    va_list arguments;
    va_start(arguments, format);
    phpLog().vlog(util::Log::LOG_DEBUG, format, arguments);
    va_end(arguments);
}

// Passes the bootstrap version to the agent, whose function is looked up by name among the symbols
// loaded in the process. loadPhpAgent therefore calls this after php_load_extension; false means
// the function was not found.
bool handOverBootstrappedPhp() {
    const auto setBootstrapped = util::findGlobalFunction<SetBootstrapped2Php>("setBootstrapped2php");
    if (setBootstrapped == nullptr) {
        phpLog().log(util::Log::LOG_WARNING, "setBootstrapped2php not found");
        return false;
    }
    logDebug("Setting bootstrapped");
    agent::BootstrapInfo::Version version;
    // The environment variable takes precedence over the bootstrap's own version, for the time
    // stamp as well as the numbers.
    if (const char* text = util::environment::getenv("QV_PHP_BOOTSTRAP_VERSION")) {
        logDebug("Using bootstrap version from env: %s", text);
        version = agent::parseBootstrapVersionText(text);
    } else {
        logDebug("No bootstrap version in PHP_BOOTSTRAP_VERSION env");
        version = phpBootstrap->getBootstrapVersion();
    }
    setBootstrapped(version.major, version.minor, version.revision, version.build, version.timeStamp.c_str());
    return true;
}

bool handOverAgentCorePathPhp(const std::string& path) {
    const auto setAgentCorePath = util::findGlobalFunction<SetAgentCorePathPhp>("setAgentCorePathPhp");
    if (setAgentCorePath == nullptr) {
        phpLog().log(util::Log::LOG_WARNING, "setAgentCorePath not found");
        return false;
    }
    logDebug("Setting agentCorePath");
    setAgentCorePath(path.c_str());
    return true;
}

// The server address: php.ini's "phpagent.server", else the "server" items of QV_PHP_OPTIONS.
void applyServer(agent::Configuration& configuration) {
    const auto cfgGetString = util::findGlobalFunction<CfgGetString>("cfg_get_string");
    if (cfgGetString == nullptr) {
        logDebug("bootstrap: cannot resolve %s to read 'phpagent.server' property", "cfg_get_string");
        return;
    }
    char* value = nullptr;
    // cfg_get_string answers 0 on success. A failed lookup or a null value falls through to the
    // environment variable.
    if (cfgGetString("phpagent.server", &value) == 0 && value != nullptr) {
        configuration.setServer(value);
        logDebug("bootstrap: phpagent.server value: %s\n", value);
        return;
    }
    logDebug("bootstrap: No phpagent.server property in php.ini found.");
    const char* options = util::environment::getenv("QV_PHP_OPTIONS");
    if (options == nullptr) {
        logDebug("bootstrap: No server property in QV_PHP_OPTIONS env found.");
        return;
    }
    // Several servers are passed on one by one in the order returned; an empty list leaves the
    // configuration's server unchanged.
    for (const std::string& server : technology::php::findServerOptions(options)) {
        configuration.setServer(server.c_str());
        logDebug("bootstrap: Server address taken from QV_PHP_OPTIONS: %s", server.c_str());
    }
}

// The load comes first because the lookups after it are for functions of the agent library. Its
// result is not examined: each lookup checks for itself and warns when it finds nothing, and the
// next step still runs.
void loadPhpAgent(const std::string& path) {
    void* load = nullptr;
    // Fetched as a plain pointer, since the signature to call it with depends on threadSafe.
    if (util::findGlobalSymbol("php_load_extension", &load)) {
        logDebug("bootstrap: loading kestrovaphp from %s", path.c_str());
        // A thread-safe PHP takes its resource context as a fourth argument.
        if (threadSafe) {
            reinterpret_cast<PhpLoadExtensionTs>(load)(path.c_str(), 1, 0, resourceContext);
        } else {
            reinterpret_cast<PhpLoadExtension>(load)(path.c_str(), 1, 0);
        }
    } else {
        phpLog().log(util::Log::LOG_WARNING, "bootstrap: cannot resolve php_load_extension");
    }
    (void)handOverBootstrappedPhp();
    (void)handOverAgentCorePathPhp(path);
    if (const auto getModule = util::findGlobalFunction<GetModuleBootstrap>("get_module_bootstrap")) {
        if (const ZendModuleEntry* agentEntry = getModule()) {
            // PHP compares these two fields with its own and rejects a module that differs, so the
            // loader's record takes over the agent's values. Only the pointer to the build id is
            // copied; its text must stay in place while PHP uses this record.
            moduleEntry.zend_api = agentEntry->zend_api;
            moduleEntry.build_id = agentEntry->build_id;
        }
    } else {
        phpLog().log(util::Log::LOG_WARNING, "bootstrap: cannot resolve get_module_bootstrap");
    }
    moduleEntry.name = BOOTSTRAPPED_NAME;
}

// Handles an engine the agent does not support. Where the version's api number is known, the
// record gets that number and a build id to match, so that PHP can accept the module; otherwise
// both fields stay as they are.
void refusePhp(const std::string& version) {
    if (const unsigned int api = technology::php::findZendApi(version)) {
        // Assigned before c_str() is taken, since a new value can move the text.
        olderEngineBuildId = technology::php::zendBuildId(api, threadSafe);
        moduleEntry.zend_api = api;
        moduleEntry.build_id = olderEngineBuildId.c_str();
    }
    if (phpLog().isEnabled(util::Log::LOG_WARNING)) {
        phpLog().log(util::Log::LOG_WARNING,
                     ("Unsupported PHP version: " + version + ". Agent will not be loaded.").c_str());
    }
    std::fprintf(stderr, "Warning: %s is not supported by kestrovaphp. Module not initialized.\n", version.c_str());
}

// Runs the start in a fixed order: thread safety, bootstrap and configuration, finding the
// library, then the decision by version. Thread safety comes first because loadPhpAgent and
// refusePhp both depend on it.
void bootstrapPhp() {
    // tsrm_startup belongs to PHP's thread-safe resource manager, so finding it marks a
    // thread-safe build.
    if (util::findGlobalFunction<void*>("tsrm_startup") != nullptr) {
        if (const auto tsResource = util::findGlobalFunction<TsResourceEx>("ts_resource_ex")) {
            // Resource id 0 with a null thread id asks for the calling thread's whole context, not
            // for a single resource.
            resourceContext = tsResource(0, nullptr);
            threadSafe = true;
        } else {
            std::fputs("bootstrap: cannot resolve ts_resource_ex\n", stderr);
        }
    }
    // On a repeated get_module the new bootstrap is built first and only then replaces the old
    // one.
    phpBootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *phpBootstrap;
    agent::Configuration configuration(bootstrap.getLog(), agent::AGENT_TYPE_PHP, &bootstrap.getFlagRegistry());
    technology::readLoaderConfiguration(bootstrap.getLog(), configuration);
    debug = bootstrap.getFlagRegistry().getBoolFlag("debugBootstrapNative", false)->get();
    // Follows readLoaderConfiguration, so a server from php.ini or QV_PHP_OPTIONS is set after
    // whatever that call read.
    applyServer(configuration);

    // PHP loads the agent itself; the loader only finds it.
    (void)bootstrap.loadAgent(agent::AGENT_TYPE_PHP, PHP_BINARIES_KEY, configuration, PHP_AGENT_NAME, "");
    // Kept in a string of its own before unloadAgent, because loadPhpAgent needs the path after
    // the loader has let the library go.
    const std::string agentPath = bootstrap.getAgentLibraryPath();
    (void)bootstrap.unloadAgent();

    const auto getZendVersion = util::findGlobalFunction<GetZendVersion>("get_zend_version");
    // If get_zend_version is not found, null goes in, and the resulting text is judged like any
    // other version.
    const std::string version =
        technology::php::zendVersionText(getZendVersion != nullptr ? getZendVersion() : nullptr);
    if (technology::php::isSupportedZendVersion(version)) {
        if (debug) phpLog().logf(util::Log::LOG_DEBUG, "                            bootstrap: %s\n", version.c_str());
        loadPhpAgent(agentPath);
    } else {
        refusePhp(version);
    }
    phpLog().closeFile();
}

}  // namespace

// Every return gives the address of the same static record, so PHP gets a module even when the
// bootstrap fails.
ZendModuleEntry* get_module() {
    // APR for the course of one get_module: started twice, ended twice.
    const util::AprScope apr;
    const util::AprScope aprAgain;
    if (!apr.isInitialized() || !aprAgain.isInitialized()) {
        std::fputs("bootstrap: cannot initialize APR\n", stderr);
        return &moduleEntry;
    }
    // An exception ends bootstrapPhp where it stands; fields written before it keep their values.
    technology::runCatching(
        __FILE__, __LINE__, [] { return phpBootstrap.get(); }, bootstrapPhp);
    return &moduleEntry;
}
