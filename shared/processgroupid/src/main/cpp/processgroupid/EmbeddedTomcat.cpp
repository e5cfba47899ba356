// The embedded-Tomcat check: a process whose executable or working directory
// sits in a Tomcat installation (a catalina.jar in lib or server/lib) is
// grouped by that installation's base directory.
#include <cstdio>
#include <cstring>

#include "processgroupid/Detectors.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

// WORK_DIR_PARENT still probes through the working directory itself, since its suffixes begin with
// "/.."; only the base that gets recorded is cut back to the parent.
enum BaseChoice { EXECUTABLE_PARENT, WORK_DIR, WORK_DIR_PARENT };

// The file looked for: the root prefix, the base choice's directory, the suffix.
const struct {
    BaseChoice base;
    const char* suffix;
} CANDIDATES[] = {
    {EXECUTABLE_PARENT, "/server/lib/catalina.jar"},  {EXECUTABLE_PARENT, "/lib/catalina.jar"},
    {WORK_DIR, "/server/lib/catalina.jar"},           {WORK_DIR, "/lib/catalina.jar"},
    {WORK_DIR_PARENT, "/../server/lib/catalina.jar"}, {WORK_DIR_PARENT, "/../lib/catalina.jar"},
};

}  // namespace

bool processgroupid_getEmbeddedTomcatBasedir(ProcessGroupIdContext* context, bool normalise, const char* prefix) {
    const char* exePath = context->input->exePath;
    const char* workDir = context->input->workDir;
    processgroupid_log(PGI_LOG_DEBUG, "processgroupid_getEmbeddedTomcatBasedir - exePath: \"%s\", workDir: \"%s\"",
                       exePath, workDir);
    char executableParent[PGIUTIL_PATH_SIZE];
    // Two cuts take off the file name and then its directory, so "/opt/tomcat/bin/java" leads to
    // the /opt/tomcat directory. The slash is dropped in between so that the second cut removes
    // "bin" and not an empty name.
    pgiutil_copyString(executableParent, exePath, sizeof executableParent);
    pgiutil_cutAtLastSlash(executableParent);
    pgiutil_dropTrailingSlash(executableParent);
    pgiutil_cutAtLastSlash(executableParent);
    char candidate[2 * PGIUTIL_PATH_SIZE + 100];
    // The first existing file decides, so the executable's location outranks the working
    // directory, and server/lib outranks lib within each base.
    for (const auto& row : CANDIDATES) {
        const char* directory = row.base == EXECUTABLE_PARENT ? executableParent : workDir;
        // The root prefix is used for the probe alone. The base recorded below leaves it out and
        // so stays a path as the examined process sees it.
        std::snprintf(candidate, sizeof candidate, "%s%s%s", context->rootPrefix, directory, row.suffix);
        if (!processgroupid_getHooks()->isExistingFile(candidate)) continue;
        char base[PGIUTIL_PATH_SIZE];
        pgiutil_copyString(base, directory, sizeof base);
        if (row.base == WORK_DIR_PARENT) pgiutil_cutAtLastSlash(base);
        processgroupid_log(PGI_LOG_DEBUG, "processgroupid_getEmbeddedTomcatBasedir - result: %s", base);
        processgroupid_addGroupIdItem(context, PGI_KEY_CATALINA_BASE, base, true, false);
        context->result->processGroupType = PGI_TYPE_TOMCAT;
        // The caller's prefix has to be appended before the directory name to stand in front of it
        // in the group name.
        processgroupid_appendGroupName(context, normalise, prefix);
        processgroupid_appendGroupName(context, true, pgiutil_baseName(base));
        return true;
    }
    return false;
}

bool processgroupid_detectEmbeddedTomcat(ProcessGroupIdContext* context) {
    if (processgroupid_getEmbeddedTomcatBasedir(context, false, nullptr)) return true;
    // Raised only on a miss; a process grouped by its Tomcat base leaves this flag as it was.
    context->executableIdentity = true;
    return false;
}

}  // namespace processgroupid
