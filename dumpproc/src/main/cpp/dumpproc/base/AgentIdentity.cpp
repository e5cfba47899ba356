/*
 * Sorts modules into agent types by searching their text for known parts, and finds the installed
 * version in one of two files. The type search goes from the module's own text to the crashed
 * program's path, and the first match wins, so the order of the tables matters. The version comes
 * from the plain version file first and from the JSON file only when that gives nothing.
 */
#include "dumpproc/base/AgentIdentity.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dumpproc/base/DumpPaths.h"
#include "processgroupid/PgiUtil.h"

namespace dumpproc {

namespace {

// The index is the agent type number, so entries must keep their places. "agentsdk" stands at 3
// and 21; a search by text finds 3.
const char* const MODULE_NAMES[MODULE_AGENT_TYPE_COUNT] = {
    "unknown",   "agentjava",      "agentdotnet",       "agentsdk",   "agentos",   "agentapache",
    "agentmb",   "zagent",         "agentnetwork",      "agentiis",   "agentphp",  "agentnode",
    "agentruby", "agentanalytics", "agentplugin",       "agentnginx", "agentproc", "agentvarnish",
    "updater",   "agentgo",        "agentremoteplugin", "agentsdk",
};

struct NamedType {
    const char* text;
    int type;
};

// Module texts that name a type before the table is searched.
const NamedType MODULE_HINTS[] = {{"agentjava", 1}, {"agentdotnet", 2}, {"agentcore", 1}};
// Programs whose path names the agent type of a module that does not.
const NamedType EXECUTABLE_HINTS[] = {
    {"dadudizudadarev", 8}, {"diridadorivozozudivu", 13}, {"corvalineloganalyticsprocessor", 13},
    {"rovadiriroviro", 14}, {"kestrovaupdater", 18},      {"dedudarazi", 4},
};
const char* const AGENT_MARKERS[] = {"kestrova", "vemoragent", "vemor", "corvalineloganalyticsprocessor"};

const size_t INSTALLER_VERSION_LIMIT = 50;
// Larger "binaries.json" files are no installer's.
const size_t BINARIES_JSON_LIMIT = 4 * 1024 * 1024;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A regular file's whole content up to limit bytes; false when it cannot be
// opened, is larger or reading fails.
bool readSmallFile(const std::string& path, size_t limit, std::string& content) {
    // Without O_NONBLOCK the open of a named pipe could wait for a writer, before the check below
    // can turn it down as no regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) <= limit;
    if (ok) {
        content.resize(static_cast<size_t>(status.st_size));
        ssize_t count = processgroupid::pgiutil_readFully(fd, &content[0], content.size());
        // A file that shrank after its size was taken gives fewer bytes and counts as failed. An
        // empty file succeeds with empty content.
        ok = count == static_cast<ssize_t>(content.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace

const char* dumpproc_moduleNameOfAgentType(int type) {
    return type >= 0 && type < MODULE_AGENT_TYPE_COUNT ? MODULE_NAMES[type] : nullptr;
}

bool dumpproc_isAgentModule(const std::string& text) {
    for (const char* marker : AGENT_MARKERS) {
        if (contains(text, marker)) return true;
    }
    return false;
}

// A module text with "agentcore" gives 1 through the hints, though the name table has no such
// entry. The table search starts at "unknown", so a text holding that word returns 0 without a
// look at the program's path.
int dumpproc_moduleAgentType(const CrashSummary& summary, const std::string& module) {
    for (const NamedType& hint : MODULE_HINTS) {
        if (contains(module, hint.text)) return hint.type;
    }
    for (int type = 0; type < MODULE_AGENT_TYPE_COUNT; ++type) {
        if (contains(module, MODULE_NAMES[type])) return type;
    }
    for (const NamedType& hint : EXECUTABLE_HINTS) {
        if (contains(summary.executablePath, hint.text)) return hint.type;
    }
    return 0;
}

std::string dumpproc_parseBinariesJson(const char* text, size_t length) {
    std::string version;
    cJSON* root = cJSON_ParseWithLength(text, length);
    // The cJSON getters return null for a null parent, so a failed parse or a missing step falls
    // through to the string check. The version is the one in the second element of the "main"
    // array.
    const cJSON* os = cJSON_GetObjectItemCaseSensitive(root, "os");
    const cJSON* main = cJSON_GetObjectItemCaseSensitive(os, "main");
    const cJSON* second = cJSON_IsArray(main) ? cJSON_GetArrayItem(main, 1) : nullptr;
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(second, "installer-version");
    if (cJSON_IsString(member) && member->valuestring != nullptr) {
        version.assign(member->valuestring, strnlen(member->valuestring, INSTALLER_VERSION_LIMIT - 1));
    }
    // The member's text belongs to the tree, so it had to be copied before this.
    cJSON_Delete(root);
    return version;
}

std::string dumpproc_readInstallerVersion(const std::string& installRoot) {
    std::string version;
    // Taken as it stands: a longer file is no version file of ours.
    if (readSmallFile(installRoot + "/installer.version", INSTALLER_VERSION_LIMIT, version) && !version.empty()) {
        return version;
    }
    std::string json;
    if (!readSmallFile(installRoot + "/conf/binaries.json", BINARIES_JSON_LIMIT, json)) return std::string();
    return dumpproc_parseBinariesJson(json.data(), json.size());
}

// Only a version that was found is kept; an empty one is looked for again at the next call. The
// reference is to the static text and stays valid for the whole run.
const std::string& dumpproc_getInstallerVersion() {
    static std::string version;
    if (version.empty()) version = dumpproc_readInstallerVersion(dumpproc_getInstallRoot());
    return version;
}

}  // namespace dumpproc
