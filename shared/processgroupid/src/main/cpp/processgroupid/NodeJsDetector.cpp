// Node.js processes are grouped by their application: the "name" of the
// nearest package.json above the started script (never above the innermost
// node_modules package), else the script itself.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/Detectors.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/RawSystemCalls.h"

namespace processgroupid {

namespace {

const size_t PATH_SIZE = PGIUTIL_PATH_SIZE;

// The range test accepts ASCII digits alone, whatever the locale, and gives false for the NUL that
// ends a name.
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// "nodejs" followed by one to four "."-separated components of one or two
// digits, 7 to 14 characters in all.
bool isVersionedNodeJsName(const char* name) {
    size_t length = std::strlen(name);
    if (std::strncmp(name, "nodejs", 6) != 0 || length < 7 || length > 14) return false;
    const char* p = name + 6;
    int components = 0;
    while (true) {
        int digits = 0;
        // Up to three digits are taken, so that a third one is noticed: "nodejs123" leaves digits
        // at 3 and is refused below.
        while (isDecimalDigit(*p) && digits < 3) {
            ++p;
            ++digits;
        }
        // A count of 0 catches a dangling or doubled dot, such as "nodejs18." after its first
        // component.
        if (digits == 0 || digits > 2) return false;
        if (++components > 4) return false;
        if (*p == '\0') return true;
        if (*p != '.') return false;
        ++p;
    }
}

// The last path component decides, so "/opt/x/nodejs18" matches wherever it is installed. The name
// goes straight to strcmp, so exePath must not be NULL.
bool isNodeExecutable(const char* exePath) {
    const char* name = pgiutil_baseName(exePath);
    return std::strcmp(name, "node") == 0 || std::strcmp(name, "nodejs") == 0 || std::strcmp(name, ".node.bin") == 0 ||
           std::strcmp(name, "nsolid") == 0 || isVersionedNodeJsName(name);
}

// Compares whole words, case-sensitively. The list must end with nullptr, which stops the loop.
bool isOneOf(const char* text, const char* const* words) {
    for (; *words != nullptr; ++words) {
        if (std::strcmp(text, *words) == 0) return true;
    }
    return false;
}

// These options take the next argument as their value; it must be skipped too, or the preloaded
// module would be taken for the script.
const char* const REQUIRE_OPTIONS[] = {"-r", "--require", nullptr};
// With one of these before the script, the process counts as having no script, and buildNodeJSIds
// declines it.
const char* const NO_SCRIPT_OPTIONS[] = {"-e", "--eval", "-p", "--print", "-i", "--interactive", nullptr};

// The whole file, at most PACKAGE_FILE_LIMIT bytes: package files are small,
// a huge one is not worth reading. NULL when unreadable or larger.
const size_t PACKAGE_FILE_LIMIT = 64 * 12800 - 1;

// The caller frees the text. Its length is dropped because the reader ends the content with a NUL,
// which is what the JSON parser needs.
char* readPackageFile(const char* path) {
    size_t length = 0;
    return pgiutil_readRegularFile(path, PACKAGE_FILE_LIMIT, &length);
}

// A top-level string member of a JSON file, copied into output.
bool readJsonString(const char* path, const char* member, char* output, size_t size) {
    char* text = readPackageFile(path);
    if (text == nullptr) return false;
    cJSON* json = cJSON_Parse(text);
    // cJSON keeps its own copies of the strings, so the text can go before the tree is used.
    std::free(text);
    if (json == nullptr) return false;
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, member);
    bool found = cJSON_IsString(value) && value->valuestring != nullptr;
    // The string belongs to the tree, so it must be copied before cJSON_Delete. A value too long
    // for output is cut, and output stays untouched when the member is missing or is no string.
    if (found) pgiutil_copyString(output, value->valuestring, size);
    cJSON_Delete(json);
    return found;
}

// Scratch buffers shared by the steps below, in one allocation. The steps hand results on through
// them: attempt holds the last path tried, full keeps the package.json that findBaseDirectory
// found, and name is reused for the "main" entry, the pm2 path and at last the application name.
struct NodeWork {
    char candidate[PATH_SIZE];
    char attempt[PATH_SIZE];
    char full[PATH_SIZE + 100];
    char script[PATH_SIZE];
    char base[PATH_SIZE + 100];
    char name[PATH_SIZE];
};

// On success work->attempt holds the path that exists, without the root prefix, and findNodeScript
// goes on with it. The candidate stays unchanged, so several suffixes can be tried in turn.
bool tryFile(const ProcessGroupIdContext* context, NodeWork* work, const char* suffix) {
    if (!pgiutil_format(work->attempt, sizeof work->attempt, "%s%s", work->candidate, suffix)) return false;
    return processgroupid_existsUnderRoot(context, work->attempt);
}

// The script node runs, into work->script; false when there is none.
bool findNodeScript(const ProcessGroupIdContext* context, NodeWork* work) {
    char* const* arguments = context->input->commandLine;
    const char* argument = nullptr;
    // Starts after the program name and stops at the first argument that is no option. For "node
    // --inspect -r ./hook.js app.js" the first is passed over, -r takes ./hook.js with it, and
    // app.js is chosen.
    for (size_t i = 1; arguments[i] != nullptr; ++i) {
        const char* a = arguments[i];
        if (isOneOf(a, REQUIRE_OPTIONS)) {
            if (arguments[i + 1] == nullptr) return false;
            ++i;
            continue;
        }
        if (isOneOf(a, NO_SCRIPT_OPTIONS)) return false;
        // debug and inspect, alone or with a value, and every other option.
        if (std::strcmp(a, "debug") == 0 || std::strcmp(a, "inspect") == 0 || a[0] == '-') continue;
        argument = a;
        break;
    }
    if (argument == nullptr) return false;
    pgiutil_joinPath(argument, context->input->workDir, work->candidate, sizeof work->candidate);
    // The mode picks the lookup: a regular file is taken as it is, a directory is searched like a
    // package, and anything else, including a missing path with mode 0, is tried by name and then
    // with ".js", so "node server" finds server.js.
    mode_t mode = pgiutil_getFileMode(work->candidate, true);
    bool found = false;
    if (S_ISREG(mode)) {
        pgiutil_copyString(work->attempt, work->candidate, sizeof work->attempt);
        found = true;
    } else if (S_ISDIR(mode)) {
        // A path cut to the buffer would name another file: it is not tried.
        if (pgiutil_format(work->full, sizeof work->full, "%s%s/package.json", context->rootPrefix, work->candidate) &&
            readJsonString(work->full, "main", work->name, sizeof work->name)) {
            // The directory is set aside because candidate is about to be overwritten from it; it
            // is put back afterwards for the tries that do not depend on "main".
            char package[PATH_SIZE];
            pgiutil_copyString(package, work->candidate, sizeof package);
            if (pgiutil_format(work->candidate, sizeof work->candidate, "%s/%s", package, work->name)) {
                // With "main" set to "lib/app" in /srv this tries /srv/lib/app, /srv/lib/app.js
                // and /srv/lib/app/index.js, and stops at the first that exists.
                found =
                    tryFile(context, work, "") || tryFile(context, work, ".js") || tryFile(context, work, "/index.js");
            }
            pgiutil_copyString(work->candidate, package, sizeof work->candidate);
        }
        // Reached without a usable "main": for /srv it tries /srv.js, then /srv/index.js.
        found = found || tryFile(context, work, ".js") || tryFile(context, work, "/index.js");
    } else {
        found = tryFile(context, work, "") || tryFile(context, work, ".js");
    }
    if (!found) return false;
    // Links are followed below the root prefix, so the script path is the one the examined process
    // sees. If that fails, the cleaned text of the attempt is used, so the script is set in either
    // case.
    pgiutil_resolveOrCleanPath(context->rootPrefix, "/", work->attempt, work->script, sizeof work->script, true);
    return true;
}

// pm2 starts the application through its own script: the application path is
// in pm_exec_path, alone or inside the JSON of pm2_env.
void resolvePm2Script(const ProcessGroupIdContext* context, NodeWork* work) {
    char* const* environment = context->input->environment;
    const char* path = pgiutil_getEnvValue(environment, "pm_exec_path");
    size_t length = path != nullptr ? std::strlen(path) : 0;
    if (path == nullptr) {
        const char* settings = pgiutil_getEnvValue(environment, "pm2_env");
        if (settings != nullptr) {
            processgroupid_log(PGI_LOG_DEBUG, "PM2 pm2_env : %s", settings);
            const char* key = std::strstr(settings, "pm_exec_path");
            // Skips the three characters between key and value, as in pm_exec_path":"/srv/app.js".
            // The length test keeps the value pointer inside the string.
            if (key != nullptr && std::strlen(key) >= std::strlen("pm_exec_path") + 3) {
                const char* value = key + std::strlen("pm_exec_path") + 3;
                const char* quote = std::strchr(value, '"');
                // Without a closing quote the value has no known end, so path stays NULL and the
                // fallback below applies.
                if (quote != nullptr) {
                    path = value;
                    length = static_cast<size_t>(quote - value);
                }
            }
        }
    }
    if (path != nullptr) {
        // The size limit does the cutting: a path of 11 characters gives a size of 12, so 11 are
        // copied and the quote and the rest of the JSON stay out.
        pgiutil_copyString(work->name, path, length + 1 < sizeof work->name ? length + 1 : sizeof work->name);
        processgroupid_log(PGI_LOG_DEBUG, "PM2 pm_exec_path : %s", work->name);
        processgroupid_resolveUnderRoot(context, work->name, work->script, sizeof work->script);
        return;
    }
    processgroupid_log(PGI_LOG_DEBUG, "PM2 script : %s", work->script);
    // A fixed text replaces the real path, so the place where pm2 is installed does not enter the
    // script name.
    pgiutil_copyString(work->script, "bin/pm2", sizeof work->script);
}

// The nearest directory above the script that holds a package.json, into
// work->base (with the root prefix); false when there is none.
bool findBaseDirectory(const ProcessGroupIdContext* context, NodeWork* work) {
    // A path cut to the buffer would walk another tree.
    if (!pgiutil_format(work->base, sizeof work->base, "%s%s", context->rootPrefix, work->script)) return false;
    // The floor is the shortest length that work->base may shrink to. Starting at the root prefix,
    // it keeps the walk from leaving the examined root.
    size_t floor = std::strlen(context->rootPrefix);
    for (const char* p = work->base; (p = std::strstr(p, "/node_modules/")) != nullptr; ++p) {
        // For /srv/node_modules/pkg/lib/x.js with an empty prefix the match is at 4, so the floor
        // is 4 + 14 = 18. The walk tries .../pkg/lib (25) and .../pkg (21) and stops at
        // /srv/node_modules (17). Later matches raise the floor, so the innermost package counts.
        size_t packageFloor = static_cast<size_t>(p - work->base) + std::strlen("/node_modules/");
        if (packageFloor > floor) floor = packageFloor;
    }
    // The cut comes before the test, so the script's own name is dropped first. With an empty
    // prefix the last directory tried is the empty string, which stands for the root.
    while (pgiutil_cutAtLastSlash(work->base) && std::strlen(work->base) >= floor) {
        if (!pgiutil_format(work->full, sizeof work->full, "%s/package.json", work->base)) continue;
        // On success work->full still names this package.json; buildNodeJSIds reads the
        // application name from it.
        if (processgroupid_getHooks()->isExistingFile(work->full)) return true;
    }
    return false;
}

}  // namespace

// Recognises a node process and adds its ids, group name and type to the context. Each false
// return comes before the first item is added, so a declined process leaves the result as it was.
// Scripts of known launchers are replaced first, because the base directory and the names are
// derived from work->script.
bool buildNodeJSIds(ProcessGroupIdContext* context) {
    if (!isNodeExecutable(context->input->exePath)) return false;
    NodeWork* work = static_cast<NodeWork*>(std::malloc(sizeof(NodeWork)));
    if (work == nullptr) return false;
    if (!findNodeScript(context, work)) {
        std::free(work);
        return false;
    }
    char* const* arguments = context->input->commandLine;
    // The tests run in order and the first match wins. Here a fixed word replaces the path, so
    // differing file names give the same script name.
    if (std::strstr(work->script, "execjs") != nullptr) {
        processgroupid_log(PGI_LOG_DEBUG, "ExecJs script : %s", work->script);
        pgiutil_copyString(work->script, "execjs", sizeof work->script);
    } else if (std::strstr(work->script, "/pm2/") != nullptr) {
        resolvePm2Script(context, work);
    } else if (std::strstr(work->script, "interceptor.js") != nullptr && std::strstr(arguments[1], "interceptor.js") &&
               arguments[2] != nullptr) {
        processgroupid_log(PGI_LOG_DEBUG, "interceptor.js script : %s", arguments[2]);
        // The launcher's first argument is the application itself. If it does not exist,
        // work->script keeps the path of interceptor.js.
        pgiutil_joinPath(arguments[2], context->input->workDir, work->candidate, sizeof work->candidate);
        if (processgroupid_existsUnderRoot(context, work->candidate)) {
            pgiutil_resolveOrCleanPath(context->rootPrefix, "/", work->candidate, work->script, sizeof work->script,
                                       true);
        }
    }

    const ProcessGroupIdSettings* settings = context->settings;
    bool hasBase = findBaseDirectory(context, work);
    bool hasName = false;
    // The base directory as the examined process sees it.
    const char* baseDirectory = work->base + std::strlen(context->rootPrefix);
    // A package.json directly in the root leaves nothing after the prefix. The pointer has a
    // meaning only when hasBase is true.
    if (baseDirectory[0] == '\0') baseDirectory = "/";
    if (hasBase) {
        processgroupid_log(PGI_LOG_DEBUG, "%s: base directory \"%s\"", "buildNodeJSIds", work->base);
        hasName = readJsonString(work->full, "name", work->name, sizeof work->name);
        if (hasName) processgroupid_log(PGI_LOG_DEBUG, "%s: app name from JSON \"%s\"", "buildNodeJSIds", work->name);
    }
    const char* script = work->script;
    // A relative script path needs a base directory to be relative to, so the setting alone is not
    // enough.
    bool scriptInNames = settings->addNodejsScriptNameToPGI && hasBase;
    if (scriptInNames) {
        size_t baseLength = std::strlen(baseDirectory);
        // The slash test stops /srv/app from matching /srv/app2/x.js. With base /srv/app, the
        // script /srv/app/bin/x.js becomes bin/x.js; with base "/" it keeps its absolute form.
        if (std::strncmp(script, baseDirectory, baseLength) == 0 && script[baseLength] == '/') {
            script += baseLength + 1;
        }
        processgroupid_log(PGI_LOG_DEBUG, "%s: relative script path \"%s\"", "buildNodeJSIds", script);
    }
    const char* display = script;
    if (hasName) {
        processgroupid_addGroupIdItem(context, PGI_KEY_NODEJS_APP_NAME, work->name, false, false);
        processgroupid_addGroupIdItem(context, PGI_KEY_NODEJS_SCRIPT_NAME, script, true,
                                      !settings->addNodejsScriptNameToPGI);
        display = work->name;
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_NODEJS_SCRIPT_NAME, script, true, false);
    }
    if (scriptInNames) {
        char text[PGI_NAME_SIZE];
        // A long name is cut like every group name.
        static_cast<void>(pgiutil_format(text, sizeof text, "%s (%s)", script, hasName ? work->name : ""));
        processgroupid_appendGroupName(context, false, text);
    } else {
        // The last component is used for names and paths alike: "@scope/shop" gives "shop" and
        // "/srv/x.js" gives "x.js".
        processgroupid_appendGroupName(context, true, pgiutil_baseName(display));
    }
    context->result->processGroupType = PGI_TYPE_NODEJS;
    if (hasBase) {
        bool ignored = !settings->addNodejsScriptNameToPGI;
        processgroupid_addGroupIdItem(context, PGI_KEY_NODEJS_APP_BASE_DIR, baseDirectory, true, true);
        processgroupid_addNodeIdItem(context, PGI_KEY_NODEJS_APP_BASE_DIR, baseDirectory, true, ignored);
        processgroupid_addNodeIdItem(context, PGI_KEY_NODEJS_SCRIPT_NAME, script, true, ignored);
    }
    // script, display and baseDirectory may point into this block, so it is freed after the last
    // item is added.
    std::free(work);
    return true;
}

}  // namespace processgroupid
