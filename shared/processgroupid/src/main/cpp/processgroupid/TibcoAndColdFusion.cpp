// The two Java-based products started by their own launchers: TIBCO
// BusinessWorks engines and application nodes, and ColdFusion. Their JVM
// properties live in a property file or in jvm.config, not on the command
// line.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/Detectors.h"
#include "processgroupid/JavaDetection.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

const char* baseNameOf(const ProcessGroupIdContext* context) { return pgiutil_baseName(context->input->exePath); }

// The path component that follows marker in path, into output; false when
// there is none.
bool componentAfter(const char* path, const char* marker, char* output, size_t size) {
    const char* start = std::strstr(path, marker);
    if (start == nullptr) return false;
    start += std::strlen(marker);
    // The component ends at the next '/' or at the end of the text, so the last one in a path is
    // found too. An empty component counts as missing.
    size_t length = std::strcspn(start, "/");
    if (length == 0) return false;
    // length + 1 makes the copy stop behind the component, while size still limits it for long
    // ones.
    pgiutil_copyString(output, start, length + 1 < size ? length + 1 : size);
    return true;
}

void logMissing(const char* what, const char* file) {
    processgroupid_log(PGI_LOG_WARNING, "Could not detect '%s' from property file: %s", what, file);
}

// Derives the identity from where the property file lies.
// "/opt/tibco/bw/6/domains/D1/appnodes/S1/N1/config.ini" gives home "/opt/tibco", domain "D1",
// space "S1" and node "N1". Domain and space go into the group, home and node into the node
// identity, and a missing part is logged and left out.
void addApplicationNodeItems(ProcessGroupIdContext* context, const char* file) {
    processgroupid_addNodeIdItem(context, PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH, file, true, true);
    char domain[PGI_NAME_SIZE] = "";
    char space[PGI_NAME_SIZE] = "";
    char node[PGI_NAME_SIZE] = "";
    char home[PGIUTIL_PATH_SIZE] = "";
    const char* bw = std::strstr(file, "/bw/");
    if (bw != nullptr) {
        size_t length = static_cast<size_t>(bw - file);
        pgiutil_copyString(home, file, length + 1 < sizeof home ? length + 1 : sizeof home);
    }
    componentAfter(file, "/domains/", domain, sizeof domain);
    const char* appNodes = std::strstr(file, "/appnodes/");
    if (appNodes != nullptr) {
        if (componentAfter(appNodes, "/appnodes/", space, sizeof space)) {
            // Steps over the marker and the space name. In "/appnodes/S1/N1/config.ini" the search
            // goes on at "/N1/config.ini" and finds "N1".
            componentAfter(appNodes + std::strlen("/appnodes/") + std::strlen(space), "/", node, sizeof node);
        }
    } else {
        // This layout yields no node name, so node stays empty and is reported as missing below.
        componentAfter(file, "/appspaces/", space, sizeof space);
    }
    if (domain[0] != '\0') {
        processgroupid_addGroupIdItem(context, PGI_KEY_TIBCO_BUSINESSWORKS_DOMAIN_NAME, domain, true, false);
        processgroupid_appendGroupName(context, true, domain);
    } else {
        logMissing("Domain Name", file);
    }
    if (space[0] != '\0') {
        processgroupid_addGroupIdItem(context, PGI_KEY_TIBCO_BUSINESSWORKS_APP_SPACE_NAME, space, true, false);
        processgroupid_appendGroupName(context, true, space);
    } else {
        logMissing("Application Space Name", file);
    }
    if (home[0] != '\0') {
        processgroupid_addNodeIdItem(context, PGI_KEY_TIBCO_BUSINESSWORKS_HOME, home, true, true);
    } else {
        logMissing("Tibco Home", file);
    }
    if (node[0] != '\0') {
        processgroupid_addNodeIdItem(context, PGI_KEY_TIBCO_BUSINESSWORKS_APP_NODE_NAME, node, true, false);
        processgroupid_appendNodeName(context, true, node);
    } else {
        logMissing("Application Node Name", file);
    }
}

// "java.property.<name>=value", else "-D<name>=value" inside
// "java.extended.properties".
bool lookupPropertyFile(const ProcessGroupIdContext* context, const char* name, char* output, size_t size) {
    if (context->propertyFile == nullptr || name == nullptr) return false;
    char path[PGIUTIL_PATH_SIZE + 100];
    // The stored path is the one the process itself sees; for reading it is mapped below the
    // context's root.
    processgroupid_pathUnderRoot(context, context->propertyFile, path, sizeof path);
    char key[512];
    std::snprintf(key, sizeof key, "java.property.%s", name);
    char* value = processgroupid_readConfigValue(path, nullptr, '=', key);
    if (value != nullptr) {
        pgiutil_copyString(output, value, size);
        std::free(value);
        return true;
    }
    char* extended = processgroupid_readConfigValue(path, nullptr, '=', "java.extended.properties");
    if (extended == nullptr) return false;
    // The '=' is part of the prefix, so a lookup of "app" does not match "-Dapp.name=x". The first
    // match wins.
    std::snprintf(key, sizeof key, "-D%s=", name);
    bool found = false;
    char** parts = pgiutil_splitString(extended, 0, nullptr, 0, true, ' ');
    for (size_t i = 0; parts != nullptr && parts[i] != nullptr; ++i) {
        if (std::strncmp(parts[i], key, std::strlen(key)) == 0) {
            pgiutil_copyString(output, parts[i] + std::strlen(key), size);
            found = true;
            break;
        }
    }
    // One free covers the pointer array and the texts, as the split keeps both in a single block.
    std::free(parts);
    std::free(extended);
    return found;
}

}  // namespace

// Returns true once the process is claimed, even if later steps find nothing more. Needs
// context->settings to be set, since it is read without a check.
bool processgroupid_detectTibco(ProcessGroupIdContext* context) {
    const char* name = baseNameOf(context);
    bool applicationNode = pgiutil_startsWithIgnoreCase(name, "bwappnode-");
    // Application nodes are recognized by prefix in any letter case, engines only by the exact
    // name.
    if (!applicationNode && std::strcmp(name, "bwengine") != 0) return false;
    if (!context->settings->enableTipcoBWGroupCalc) return false;
    ProcessGroupIdResult* result = context->result;
    processgroupid_appendGroupName(context, false, "TIBCO BusinessWorks");
    result->processGroupType = PGI_TYPE_JAVA;
    const char* propertyFile = processgroupid_argumentAfter(context->input->commandLine, "--propFile");
    // Without a property file the executable itself becomes the identity. The group name is
    // cleared and set again afterwards, so that it holds just the product name whatever the
    // executable items put there.
    if (propertyFile == nullptr) {
        context->executableIdentity = true;
        processgroupid_addExecutableItems(context, true);
        result->groupName[0] = '\0';
        processgroupid_appendGroupName(context, false, "TIBCO BusinessWorks");
        return true;
    }
    // On the heap because context->propertyFile refers to it after this function has returned. If
    // the allocation fails, the process stays claimed with its type and product name only.
    char* file = static_cast<char*>(std::malloc(PGIUTIL_PATH_SIZE));
    if (file == nullptr) return true;
    char joined[PGIUTIL_PATH_SIZE];
    // Joined with the working directory first, since --propFile may be relative to it.
    pgiutil_joinPath(propertyFile, context->input->workDir, joined, sizeof joined);
    pgiutil_resolveOrCleanPath("/", nullptr, joined, file, PGIUTIL_PATH_SIZE, false);
    if (applicationNode) {
        addApplicationNodeItems(context, file);
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE, pgiutil_baseName(file), true,
                                      false);
        processgroupid_appendGroupName(context, true, pgiutil_baseName(file));
        processgroupid_addNodeIdItem(context, PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH, file, true, false);
    }
    // The context refers to the path only if processgroupid_keepScratch accepts the block. File
    // and lookup are set before processgroupid_addJavaCustomEntries, which receives nothing but
    // the context.
    if (processgroupid_keepScratch(context, file)) {
        context->propertyFile = file;
        context->propertyLookup = lookupPropertyFile;
        processgroupid_addJavaCustomEntries(context);
    }
    return true;
}

// Claims the process by its exact executable name, then refines the result from the service name
// and jvm.config. Each of these may be missing without changing the return value.
bool processgroupid_detectColdFusion(ProcessGroupIdContext* context) {
    if (std::strcmp(baseNameOf(context), "coldfusion") != 0) return false;
    ProcessGroupIdResult* result = context->result;
    context->executableIdentity = true;
    processgroupid_addExecutableItems(context, true);
    result->processGroupType = PGI_TYPE_COLDFUSION;
    // Drops what the executable items may have put into the group name, so that it starts with the
    // product name.
    result->groupName[0] = '\0';
    processgroupid_appendGroupName(context, false, "ColdFusion");
    const char* service = processgroupid_argumentAfter(context->input->commandLine, "-ntservice");
    if (service != nullptr) {
        char name[PGI_NAME_SIZE * 2];
        pgiutil_copyString(name, service, sizeof name);
        size_t length = std::strlen(name);
        // "ColdFusion Main-StartEvent" has 26 characters and the suffix 11, so the cut at index 15
        // leaves "ColdFusion Main".
        if (pgiutil_endsWithIgnoreCase(name, "-StartEvent")) name[length - std::strlen("-StartEvent")] = '\0';
        processgroupid_addGroupIdItem(context, PGI_KEY_SERVICE_NAME, name, false, false);
        // A service name that already begins with the product name replaces it instead of
        // repeating it. "ColdFusion Main" stands alone, while "Billing" is appended to
        // "ColdFusion".
        if (std::strncmp(name, "ColdFusion", 10) == 0) result->groupName[0] = '\0';
        processgroupid_appendGroupName(context, false, name);
    }
    char config[PGIUTIL_PATH_SIZE];
    // Builds the path beside the executable: "/opt/cf/bin/coldfusion" leads to
    // "/opt/cf/bin/jvm.config".
    pgiutil_copyString(config, context->input->exePath, sizeof config);
    pgiutil_cutAtLastSlash(config);
    pgiutil_appendString(config, sizeof config, "/jvm.config");
    if (!processgroupid_existsUnderRoot(context, config)) return true;
    // The item records the path as the process sees it, not the one below the root that is used
    // for reading, so the identity does not depend on where the root is mounted.
    processgroupid_addGroupIdItem(context, PGI_KEY_COLDFUSION_JVM_CONFIG_FILE, config, true, false);
    char path[PGIUTIL_PATH_SIZE + 100];
    processgroupid_pathUnderRoot(context, config, path, sizeof path);
    char* javaArgs = processgroupid_readConfigValue(path, nullptr, '=', "java.args");
    if (javaArgs == nullptr) return true;
    // The split copies the texts, so the value itself can go.
    char** arguments = pgiutil_splitString(javaArgs, 0, nullptr, 0, true, ' ');
    std::free(javaArgs);
    // The arguments must outlive this function because the context keeps pointing to them. They
    // are therefore handed to processgroupid_keepScratch and not freed here, and the lookup is
    // installed only if that succeeds.
    if (processgroupid_keepScratch(context, arguments)) {
        context->propertyArguments = arguments;
        context->propertyLookup = processgroupid_lookupJvmProperty;
        processgroupid_addJavaCustomEntries(context);
    }
    return true;
}

}  // namespace processgroupid
