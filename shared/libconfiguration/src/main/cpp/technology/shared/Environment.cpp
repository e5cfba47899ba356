/*
 * Collects what is known about the process and offers it as a property set and as an application
 * name. In getProperties, detect reads the working directory, runs the overridable application
 * server detection and logs the findings; createProperties then turns the fields into entries, and
 * the set is kept for later calls. A command line must therefore be set before the first
 * successful call to appear in the kept set. getApplicationName works from the property set it is
 * given, not from the detected fields, so writer and reader share the key constants.
 */
#include "technology/shared/Environment.h"

#include <apr_file_info.h>
#include <apr_strings.h>

#include <string>

#include "agent/SecretMasking.h"
#include "util/Log.h"

namespace technology {
namespace shared {

namespace {

// The position is the application server index that detections set and that the properties carry
// as a number, so reordering the names would change the meaning of existing indexes. Position 0 is
// reserved for "not detected".
const char* const APPLICATION_SERVER_NAMES[] = {
    "Unknown",
    "BEA/Oracle WebLogic",
    "IBM WebSphere",
    "JBoss",
    "Apache Tomcat",
    "Oracle 10G",
    "SAP NetWeaver EE5",
    "Borland Application Server",
    "Sun Application Server",
    "Microsoft .NET Framework",
    "Microsoft IIS",
};
const int32_t APPLICATION_SERVER_COUNT =
    static_cast<int32_t>(sizeof APPLICATION_SERVER_NAMES / sizeof APPLICATION_SERVER_NAMES[0]);

// Serves both as the fallback name and as a configured value that counts as no name.
const char* const UNNAMED = "unnamed";
const char* const HAS_DETECTED_APP_SERVER = "agent.environment.hasDetectedAppServer";
const char* const DETECTED_APP_SERVER = "agent.environment.detectedAppServer";
const char* const HAS_DETECTED_CELL_NAME = "agent.environment.hasDetectedCellName";
const char* const DETECTED_CELL_NAME = "agent.environment.detectedCellName";
const char* const HAS_DETECTED_NODE_NAME = "agent.environment.hasDetectedNodeName";
const char* const DETECTED_NODE_NAME = "agent.environment.detectedNodeName";
const char* const HAS_DETECTED_SERVER_NAME = "agent.environment.hasDetectedServerName";
const char* const DETECTED_SERVER_NAME = "agent.environment.detectedServerName";

const char* flag(bool value) { return value ? "true" : "false"; }

void put(util::Properties& properties, const char* key, const char* value) {
    static_cast<void>(properties.put(util::String(key), util::String(value)));
}

void put(util::Properties& properties, const char* key, int32_t value) {
    put(properties, key, std::to_string(value).c_str());
}

// A name part of the application name: anything but letters, digits, '_', '-' and '.' becomes '_'.
std::string namePart(util::Properties& properties, const char* key) {
    std::string part = properties.getString(util::String(key), "");
    for (char& c : part) {
        // Explicit ASCII ranges keep the result independent of the locale. "my cell/1" becomes
        // "my_cell_1", and a character of several bytes gives one '_' for each byte.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
        if (!allowed) c = '_';
    }
    return part;
}

}  // namespace

Environment::Environment(util::Log* log) : log_(log) {}

// Members are destroyed in reverse order of declaration, which would end pool_ before properties_;
// the reset makes the properties go first.
Environment::~Environment() { properties_.reset(); }

const char* Environment::getApplicationServerName(int32_t index) const {
    if (index < 0 || index >= APPLICATION_SERVER_COUNT) return APPLICATION_SERVER_NAMES[0];
    return APPLICATION_SERVER_NAMES[index];
}

const char* Environment::copyText(const char* text) {
    // The copy lives as long as the pool, so the caller's buffer may go away at once. A replaced
    // text is not freed on its own, and each call adds to the pool.
    return text != nullptr ? apr_pstrdup(pool_.get(), text) : nullptr;
}

void Environment::setCommandLine(const char* commandLine) {
    if (commandLine != nullptr) commandLine_ = copyText(commandLine);
}

apr_status_t Environment::readWorkingDirectory() {
    // APR reads at most APR_PATH_MAX (4096) bytes and reports a longer
    // directory as ENAMETOOLONG.
    char* directory = nullptr;
    // APR allocates the path from pool_, so the pointer can be kept without another copy.
    apr_status_t status = apr_filepath_get(&directory, APR_FILEPATH_NATIVE, pool_.get());
    if (status != APR_SUCCESS) return status;
    workingDirectory_ = directory;
    return APR_SUCCESS;
}

std::unique_ptr<util::Properties> Environment::createProperties() {
    std::unique_ptr<util::Properties> properties(new util::Properties(nullptr, false));
    util::Properties& p = *properties;
    // Each optional value is announced by a "has" flag that is written in either case, while the
    // value's own key is left out when unknown; readers should test the flag first.
    put(p, "agent.environment.hasWorkingDirectory", flag(workingDirectory_ != nullptr));
    if (workingDirectory_ != nullptr) put(p, "agent.environment.workingDirectory", workingDirectory_);
    put(p, "agent.environment.hasCommandLine", flag(commandLine_ != nullptr));
    if (commandLine_ != nullptr) {
        // Only the property gets the masked text; commandLine_ keeps the original, which
        // getCommandLine returns.
        put(p, "agent.environment.commandLine", agent::maskSecretText(commandLine_).c_str());
    }
    put(p, "agent.environment.commandLineMayBeTruncated", flag(commandLineMayBeTruncated_));
    put(p, HAS_DETECTED_APP_SERVER, flag(detectedApplicationServer_ != 0));
    if (detectedApplicationServer_ != 0) put(p, DETECTED_APP_SERVER, detectedApplicationServer_);
    // One non-zero part is enough: 0.9 is a known version, and only 0.0 counts as unknown.
    const bool hasVersion = applicationServerMajorVersion_ != 0 || applicationServerMinorVersion_ != 0;
    put(p, "agent.environment.hasDetectedAppServerVersion", flag(hasVersion));
    if (hasVersion) {
        put(p, "agent.environment.detectedAppServerMajor", applicationServerMajorVersion_);
        put(p, "agent.environment.detectedAppServerMinor", applicationServerMinorVersion_);
    }
    put(p, HAS_DETECTED_NODE_NAME, flag(detectedNodeName_ != nullptr));
    if (detectedNodeName_ != nullptr) put(p, DETECTED_NODE_NAME, detectedNodeName_);
    put(p, HAS_DETECTED_CELL_NAME, flag(detectedCellName_ != nullptr));
    if (detectedCellName_ != nullptr) put(p, DETECTED_CELL_NAME, detectedCellName_);
    put(p, HAS_DETECTED_SERVER_NAME, flag(detectedServerName_ != nullptr));
    if (detectedServerName_ != nullptr) put(p, DETECTED_SERVER_NAME, detectedServerName_);
    return properties;
}

apr_status_t Environment::detectApplicationServer() { return APR_SUCCESS; }

apr_status_t Environment::detect() {
    // An unreadable working directory only stays unknown.
    static_cast<void>(readWorkingDirectory());
    apr_status_t status = detectApplicationServer();
    if (status != APR_SUCCESS) return status;
    logDetection();
    return APR_SUCCESS;
}

void Environment::logDetection() const {
    const int fine = util::Log::LOG_FINE;
    if (commandLine_ != nullptr) {
        KESTROVA_LOGF(log_, fine, "Command line: %s", agent::maskSecretText(commandLine_).c_str());
    }
    if (detectedApplicationServer_ != 0) {
        const char* name = getApplicationServerName(detectedApplicationServer_);
        if (applicationServerMajorVersion_ != 0 || applicationServerMinorVersion_ != 0) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Detected application server: %s. Version %d.%d", name,
                          applicationServerMajorVersion_, applicationServerMinorVersion_);
        } else {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Detected application server: %s", name);
        }
    }
    // This text appears only in the log; createProperties writes no entry for it.
    if (applicationCommandLine_ != nullptr) {
        KESTROVA_LOGF(log_, fine, "Application command line: %s",
                      agent::maskSecretText(applicationCommandLine_).c_str());
    }
    if (detectedCellName_ != nullptr) KESTROVA_LOGF(log_, fine, "Detected cell name: %s", detectedCellName_);
    if (detectedNodeName_ != nullptr) KESTROVA_LOGF(log_, fine, "Detected node name: %s", detectedNodeName_);
    if (detectedServerName_ != nullptr) KESTROVA_LOGF(log_, fine, "Detected server name: %s", detectedServerName_);
}

util::Properties* Environment::getProperties() {
    // A kept set short-circuits the detection, so it is neither repeated nor logged again. The
    // returned pointer stays owned by this object.
    if (!properties_ && detect() == APR_SUCCESS) properties_ = createProperties();
    return properties_.get();
}

util::String Environment::getApplicationName(const char* configuredName, util::Properties* properties) const {
    // Without properties the configured name is passed on as it is, and the "unnamed" fallback is
    // not applied.
    if (properties == nullptr) return util::String(configuredName);
    // The null test has to come first, because the later tests read the text.
    const bool unnamed =
        configuredName == nullptr || configuredName[0] == '\0' || std::string(configuredName) == UNNAMED;
    const std::string base = unnamed ? UNNAMED : configuredName;
    if (!properties->getBool(util::String(HAS_DETECTED_APP_SERVER), false)) return util::String(base);
    const int32_t index = properties->getInt(util::String(DETECTED_APP_SERVER), 0);
    // Index 0 means "not detected", so a set flag with a missing index still gives the plain name.
    if (index == 0) return util::String(base);

    // A configured name takes precedence over the server's name but still receives the suffix
    // below. For an unnamed application a negative index gives "unnamed", while one past the table
    // gives "Unknown" through getApplicationServerName.
    std::string name = !unnamed ? base : (index < 0 ? UNNAMED : getApplicationServerName(index));
    struct NamePart {
        const char* flagKey;
        const char* valueKey;
    };
    const NamePart parts[] = {{HAS_DETECTED_CELL_NAME, DETECTED_CELL_NAME},
                              {HAS_DETECTED_NODE_NAME, DETECTED_NODE_NAME},
                              {HAS_DETECTED_SERVER_NAME, DETECTED_SERVER_NAME}};
    std::string suffix;
    // Tracked apart from the suffix text because a part may be present but empty: an empty cell
    // name and the node "n1" give "[-n1]".
    bool any = false;
    for (const NamePart& part : parts) {
        if (!properties->getBool(util::String(part.flagKey), false)) continue;
        if (any) suffix += '-';
        suffix += namePart(*properties, part.valueKey);
        any = true;
    }
    // The configured name "shop" with the cell "c1", no node and the server "srv 1" becomes
    // "shop[c1-srv_1]"; with no part present, no brackets are added.
    if (any) name += "[" + suffix + "]";
    return util::String(name);
}

int32_t Environment::getApplicationServer() {
    // The detection of this class finds nothing; a subclass's may.
    if (detectedApplicationServer_ == 0) static_cast<void>(detectApplicationServer());
    return detectedApplicationServer_;
}

}  // namespace shared
}  // namespace technology
