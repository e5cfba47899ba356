// The fixed order of classification: the technology detectors one after the
// other until one recognises the process, then the steps every process goes
// through (executable, container and cloud facts, environment overrides and
// lists, command line, rules).
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/CalculationContext.h"
#include "processgroupid/Detectors.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"

namespace processgroupid {

namespace {

// In the order they are asked; the first that recognises the process wins.
const PgiDetector DETECTORS[] = {
    processgroupid_detectOsAgent,
    processgroupid_detectApache,
    processgroupid_detectIis,
    processgroupid_detectIntegrationBus,
    processgroupid_detectNginx,
    processgroupid_detectGo,
    processgroupid_vemorJavaApps,
    processgroupid_detectTibco,
    processgroupid_detectColdFusion,
    buildNodeJSIds,
    processgroupid_detectRuby,
    processgroupid_detectPhp,
    processgroupid_detectVarnish,
    processgroupid_detectDotNet,
    processgroupid_detectEmbeddedTomcat,
};

// Items marked as ignored count as present too, since only the key is compared. count must be the
// filled length of the array, not its capacity.
bool hasItem(const ProcessGroupIdItem* items, uint64_t count, uint32_t key) {
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].key == key) return true;
    }
    return false;
}

char* const* environmentOf(const ProcessGroupIdContext* context) { return context->input->environment; }

const char* envValue(const ProcessGroupIdContext* context, const char* name) {
    return pgiutil_getEnvValue(environmentOf(context), name);
}

// ----------------------------------------------------------- Kubernetes

bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Works on the caller's buffer: with the strip setting on, space itself is rewritten, so it has to
// be writable and must not be needed in its original form afterwards.
void addNamespace(ProcessGroupIdContext* context, char* space) {
    if (context->settings->stripIdsFromKubernetesNamespace) processgroupid_removeIds(space);
    processgroupid_addGroupIdItem(context, PGI_KEY_KUBERNETES_NAMESPACE, space, false, false);
}

// container "_" pod "_" namespace "_" uid "_" rest, after "k8s_".
bool addKubernetesContainer(ProcessGroupIdContext* context, const char* containerName) {
    // A working copy, because the split, the dot cut and the id removal below all write into the
    // text. The 4 skips "k8s_", which the caller has already checked.
    char* copy = strdup(containerName + 4);
    // Out of memory gives up the Kubernetes items but still reports the name as handled.
    if (copy == nullptr) return true;
    char* fields[5];
    int count = 0;
    fields[count++] = copy;
    // Splits at the first four underscores only; further ones stay in the fifth field.
    // "k8s_web.1a_shop-7d9f8c-x2x4z_prod_u1_0" gives "web.1a", "shop-7d9f8c-x2x4z", "prod", "u1"
    // and "0".
    for (char* p = copy; *p != '\0' && count < 5; ++p) {
        if (*p == '_') {
            *p = '\0';
            fields[count++] = p + 1;
        }
    }
    // Fewer than four underscores after the prefix: nothing is added at all, rather than items
    // from a partly understood name.
    if (count < 5) {
        processgroupid_log(PGI_LOG_WARNING, "failed to parse k8s string: %s", containerName);
        std::free(copy);
        return true;
    }
    // Whatever follows the first dot of the container field is dropped, so "web.1a" becomes "web"
    // before it reaches the group item.
    char* container = fields[0];
    char* dot = std::strchr(container, '.');
    if (dot != nullptr) *dot = '\0';
    char* pod = fields[1];
    // The node side takes the full pod name, so these calls have to come before
    // processgroupid_cutPodSuffix shortens pod in place.
    processgroupid_addNodeIdItem(context, PGI_KEY_KUBERNETES_FULLPODNAME, pod, false, false);
    processgroupid_addNodeIdItem(context, PGI_KEY_KUBERNETES_PODUID, fields[3], false, false);
    processgroupid_appendNodeName(context, false, pod);
    processgroupid_cutPodSuffix(pod);
    // Two forms of the shortened pod name are needed: the group item gets this copy with its ids
    // removed, while the group name further down gets pod as the cut left it. A pod such as
    // "web-0" has no five-character suffix and passes through uncut.
    char* basePod = strdup(pod);
    processgroupid_removeIds(container);
    processgroupid_addGroupIdItem(context, PGI_KEY_KUBERNETES_CONTAINERNAME, container, false, false);
    // A failed copy costs only the base pod item; the namespace and the group name are still
    // added.
    if (basePod != nullptr) {
        processgroupid_removeIds(basePod);
        processgroupid_addGroupIdItem(context, PGI_KEY_KUBERNETES_BASEPODNAME, basePod, false, false);
    }
    addNamespace(context, fields[2]);
    processgroupid_appendGroupName(context, false, pod);
    std::free(basePod);
    std::free(copy);
    return true;
}

// Inside a pod without a container runtime name: the host name is the pod.
bool addKubernetesPodFromHostName(ProcessGroupIdContext* context) {
    // The read is offered one byte less than the buffer, which leaves room for the terminator
    // written below.
    char space[256];
    size_t length = sizeof space - 1;
    // No readable namespace file means the process is not taken for a pod, and false lets the
    // caller go on with the plain container facts. The SIZE_MAX test has to precede the use of
    // length as an index.
    if (!processgroupid_getHooks()->readFile(PGI_KUBERNETES_NAMESPACE_FILE, space, &length) || length == SIZE_MAX) {
        return false;
    }
    space[length] = '\0';
    char host[257];
    if (processgroupid_readHostname(host, sizeof host) == 0) return false;
    char pod[257];
    // The cut is made on a second buffer because the uncut host name is still needed for the node
    // item, the node name and the warning.
    pgiutil_copyString(pod, host, sizeof pod);
    // Here the suffix is mandatory, unlike in addKubernetesContainer: a host called "web-0" adds
    // no items. The result is still true, as the namespace file was found, so the image, container
    // name and container id are skipped as well.
    if (!processgroupid_cutPodSuffix(pod)) {
        processgroupid_log(PGI_LOG_WARNING, "failed to parse k8sHostname string: %s", host);
        return true;
    }
    processgroupid_addNodeIdItem(context, PGI_KEY_KUBERNETES_FULLPODNAME, host, false, false);
    processgroupid_appendNodeName(context, false, host);
    processgroupid_removeIds(pod);
    processgroupid_addGroupIdItem(context, PGI_KEY_KUBERNETES_BASEPODNAME, pod, false, false);
    processgroupid_appendGroupName(context, false, pod);
    // The file content is trimmed first, so that a line end or blanks around the namespace do not
    // become part of the item.
    addNamespace(context, pgiutil_trim(space));
    return true;
}

// "<account>.dkr.ecr.<region>.<AWS domain>/<name>": the account and region as
// ignored items; the name alone is the image name.
const char* stripAwsRegistry(ProcessGroupIdContext* context, const char* image) {
    // Each piece has to be present and the account and region non-empty; otherwise the image comes
    // back unchanged and no item is added. "123.dkr.ecr.eu-west-1.amazonaws.com/shop/web:2" yields
    // account "123", region "eu-west-1" and the return value "shop/web:2". The result points into
    // the caller's string and is not to be freed.
    const char* marker = std::strstr(image, ".dkr.ecr.");
    if (marker == nullptr || marker == image) return image;
    const char* region = marker + std::strlen(".dkr.ecr.");
    const char* regionEnd = std::strchr(region, '.');
    if (regionEnd == nullptr || regionEnd == region) return image;
    const char* slash = std::strchr(regionEnd, '/');
    if (slash == nullptr) return image;
    // The search starts at the dot that ends the region, because that dot is also the first of the
    // 14 characters looked for. It stops at the slash, so a match inside the repository path does
    // not count.
    const char* domain = pgiutil_findBytes(regionEnd, static_cast<size_t>(slash - regionEnd), ".amazonaws.com", 14);
    if (domain == nullptr) return image;
    char part[PGI_NAME_SIZE * 2];
    size_t length = static_cast<size_t>(marker - image);
    // The size handed over is the length of the piece plus its terminator, which ends the copy at
    // the marker; a piece longer than part is truncated.
    pgiutil_copyString(part, image, length + 1 < sizeof part ? length + 1 : sizeof part);
    processgroupid_addGroupIdItem(context, PGI_KEY_AWS_ECR_ACCOUNT_ID, part, false, true);
    length = static_cast<size_t>(regionEnd - region);
    pgiutil_copyString(part, region, length + 1 < sizeof part ? length + 1 : sizeof part);
    processgroupid_addGroupIdItem(context, PGI_KEY_AWS_ECR_REGION, part, false, true);
    return slash + 1;
}

// Adds the image name as a group item and, with the strip setting on, moves its version into a
// separate ignored item, so that a new version of the same image does not change the name item.
void addContainerImage(ProcessGroupIdContext* context) {
    const ProcessGroupIdSettings* settings = context->settings;
    // The registry is stripped before the setting is looked at, so the account and region items
    // are added even when the image name itself is not wanted.
    const char* image = stripAwsRegistry(context, context->input->containerImageName);
    if (!settings->addContainerImageNametoPG || image[0] == '\0') return;
    char* name = strdup(image);
    if (name == nullptr) return;
    if (settings->stripVersionFromImageName) {
        char* digest = std::strstr(name, "@sha256:");
        char* lastSlash = std::strrchr(name, '/');
        // The search for the version begins at the last slash, because an earlier colon can belong
        // to a registry port: "host:5000/shop" has no version, "host:5000/shop:1.2" has "1.2".
        char* searchFrom = lastSlash != nullptr ? lastSlash : name;
        char* colon = nullptr;
        // Ends at the digest, whose own colon in "@sha256:" would otherwise be taken for the start
        // of a version.
        for (char* p = searchFrom; *p != '\0' && (digest == nullptr || p < digest); ++p) {
            if (*p == ':') colon = p;
        }
        if (colon != nullptr) {
            // With both a tag and a digest, the version ends at the "@": "shop:1.2@sha256:ab"
            // gives version "1.2", and cutting at the colon leaves "shop" as the name.
            char* versionEnd = std::strchr(colon + 1, '@');
            char saved = versionEnd != nullptr ? *versionEnd : '\0';
            if (versionEnd != nullptr) *versionEnd = '\0';
            processgroupid_addGroupIdItem(context, PGI_KEY_CONTAINER_IMAGE_VERSION, colon + 1, false, true);
            if (versionEnd != nullptr) *versionEnd = saved;
            *colon = '\0';
        }
    }
    processgroupid_addGroupIdItem(context, PGI_KEY_CONTAINER_IMAGE_NAME, name, false, false);
    std::free(name);
}

// Chooses one of three sources: a "k8s_" container name, then the pod's host name, then the plain
// image, name and id. Only the last one obeys the container settings. The name and image must be
// non-null by now, which prepareContainerNames sees to; containerId has to come non-null from the
// input.
void addContainerFacts(ProcessGroupIdContext* context) {
    const ProcessGroupIdInput* input = context->input;
    if (std::strncmp(input->containerName, "k8s_", 4) == 0) {
        addKubernetesContainer(context, input->containerName);
        return;
    }
    if (addKubernetesPodFromHostName(context)) return;
    addContainerImage(context);
    const ProcessGroupIdSettings* settings = context->settings;
    if (settings->addContainerNameToPGI && input->containerName[0] != '\0') {
        // Each append puts a blank in front when the name is not empty, so node name "a" in
        // container "box" ends as "a , running in box".
        if (context->result->nodeName[0] != '\0') processgroupid_appendNodeName(context, false, ",");
        processgroupid_appendNodeName(context, false, "running in");
        processgroupid_appendNodeName(context, false, input->containerName);
        processgroupid_addNodeIdItem(context, PGI_KEY_CONTAINER_NAME, input->containerName, false, false);
    }
    // This setting is negative: with settings that are all zero the id is part of the node, while
    // the image and the container name are left out.
    if (!settings->removeContainerIDfromPGI && input->containerId[0] != '\0') {
        processgroupid_addNodeIdItem(context, PGI_KEY_CONTAINER_ID, input->containerId, false, false);
    }
}

// ------------------------------------------------------ cloud platforms

const char* jsonString(const cJSON* object, const char* name) {
    // Both cJSON calls accept a missing member, so an absent or non-string value comes back as
    // NULL. The text belongs to the parsed tree and is valid only until cJSON_Delete.
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) ? member->valuestring : nullptr;
}

// Takes the application's facts from the JSON in VCAP_APPLICATION; an unset variable or text that
// does not parse leaves the result as it was. Each member is optional, because adding an item with
// a NULL value does nothing.
void addCloudFoundry(ProcessGroupIdContext* context) {
    const char* text = envValue(context, "VCAP_APPLICATION");
    if (text == nullptr) return;
    cJSON* application = cJSON_Parse(text);
    if (application == nullptr) return;
    const char* name = jsonString(application, "application_name");
    if (name != nullptr) {
        // Copied because processgroupid_removeIds rewrites its argument, and the original belongs
        // to the JSON tree.
        char* normalised = strdup(name);
        if (normalised != nullptr) {
            processgroupid_removeIds(normalised);
            processgroupid_addGroupIdItem(context, PGI_KEY_CLOUD_FOUNDRY_APP_NAME, normalised, false, false);
            processgroupid_log(PGI_LOG_DEBUG, "overriding calculated groupName (%s) with cloud foundry app name (%s)",
                               context->result->groupName, normalised);
            // The appends extend what is there, so the name has to be emptied for the application
            // name to replace it. Without an application_name the earlier group name stays.
            context->result->groupName[0] = '\0';
            processgroupid_appendGroupName(context, false, normalised);
            std::free(normalised);
        }
    }
    processgroupid_addGroupIdItem(context, PGI_KEY_CLOUD_FOUNDRY_SPACE_ID, jsonString(application, "space_id"), false,
                                  false);
    processgroupid_addGroupIdItem(context, PGI_KEY_CLOUD_FOUNDRY_SPACE_NAME, jsonString(application, "space_name"),
                                  false, false);
    const cJSON* index = cJSON_GetObjectItemCaseSensitive(application, "instance_index");
    if (cJSON_IsNumber(index)) {
        char number[24];
        std::snprintf(number, sizeof number, "%i", index->valueint);
        processgroupid_addNodeIdItem(context, PGI_KEY_CLOUD_FOUNDRY_INSTANCE_INDEX, number, false, false);
    }
    processgroupid_addNodeIdItem(context, PGI_KEY_CLOUD_FOUNDRY_APPLICATION_ID,
                                 jsonString(application, "application_id"), false, false);
    // Has to come after the last use of a jsonString result, since those point into the tree.
    cJSON_Delete(application);
}

// A NULL for "%s" is undefined in printf-style formatting, so absent values are logged as text.
const char* orNullText(const char* value) { return value != nullptr ? value : "NULL"; }

// Needs both variables; with only one of them the values are logged and nothing changes.
void addAwsLambda(ProcessGroupIdContext* context) {
    const char* region = envValue(context, "AWS_REGION");
    const char* function = envValue(context, "AWS_LAMBDA_FUNCTION_NAME");
    if (region == nullptr && function == nullptr) return;
    if (region == nullptr || function == nullptr) {
        processgroupid_log(PGI_LOG_INFO, "AWS_REGION: %s, AWS_LAMBDA_FUNCTION_NAME: %s", orNullText(region),
                           orNullText(function));
        return;
    }
    // The earlier items are ignored before the new ones are added; the other way round the region
    // and function would be ignored too. Items added by later steps, such as the host group, are
    // not affected.
    processgroupid_ignoreGroupItems(context);
    processgroupid_ignoreNodeItems(context);
    processgroupid_addGroupIdItem(context, PGI_KEY_AWS_REGION, region, false, false);
    processgroupid_addGroupIdItem(context, PGI_KEY_AWS_LAMBDA_FUNCTION_NAME, function, false, false);
    context->result->groupName[0] = '\0';
    processgroupid_appendGroupName(context, false, "AWS Lambda");
    processgroupid_appendGroupName(context, false, function);
}

// Acts only when all three variables are set. Unlike the Lambda and Cloud Foundry steps it extends
// the names found so far and ignores no earlier items.
void addAppEngine(ProcessGroupIdContext* context) {
    const char* project = envValue(context, "GOOGLE_CLOUD_PROJECT");
    const char* service = envValue(context, "GAE_SERVICE");
    const char* instance = envValue(context, "GAE_INSTANCE");
    if (project == nullptr && service == nullptr && instance == nullptr) return;
    if (project == nullptr || service == nullptr || instance == nullptr) {
        processgroupid_log(PGI_LOG_INFO, "GOOGLE_CLOUD_PROJECT: %s, GAE_SERVICE: %s, GAE_INSTANCE: %s",
                           orNullText(project), orNullText(service), orNullText(instance));
        return;
    }
    processgroupid_addGroupIdItem(context, PGI_KEY_GOOGLE_CLOUD_PROJECT, project, false, false);
    processgroupid_addGroupIdItem(context, PGI_KEY_GAE_SERVICE, service, false, false);
    processgroupid_appendGroupName(context, false, project);
    processgroupid_addNodeIdItem(context, PGI_KEY_GAE_INSTANCE, instance, false, false);
    processgroupid_appendNodeName(context, false, instance);
}

// ------------------------------------------------- environment overrides

void addHostGroup(ProcessGroupIdContext* context) {
    // The host group goes both into the group items and into a result field of its own. Its item
    // survives a later CLUSTER_ID override, because processgroupid_ignoreGroupItems spares this
    // key.
    const char* hostGroup = context->settings->hostGroup;
    if (hostGroup == nullptr || hostGroup[0] == '\0') return;
    processgroupid_addGroupIdItem(context, PGI_KEY_HOST_GROUP, hostGroup, false, false);
    pgiutil_copyString(context->result->hostGroup, hostGroup, PGI_NAME_SIZE);
}

// Counts positions, not names: "A,,C" is 3. Empty entries must count, because the group list, the
// node list and the type filter are matched by position.
size_t countEntries(const char* list) {
    if (list == nullptr || list[0] == '\0') return 0;
    size_t count = 1;
    for (const char* p = list; *p != '\0'; ++p) count += *p == ',' ? 1 : 0;
    return count;
}

// Matches the lookup type of processgroupid_addNamedValueEntries. It leaves the buffer untouched,
// since the value is returned straight from the environment.
const char* environmentLookup(const ProcessGroupIdContext* context, const char* name, char*, size_t) {
    return pgiutil_getEnvValue(environmentOf(context), name);
}

// Adds the variables named in the two settings lists. One mask serves both lists, so it is sized
// for the longer. The type filter is compared with processGroupType, so the detectors must have
// run before this step.
void addEnvironmentLists(ProcessGroupIdContext* context) {
    const ProcessGroupIdSettings* settings = context->settings;
    size_t groupCount = countEntries(settings->groupIdEnvVars);
    size_t nodeCount = countEntries(settings->nodeIdEnvVars);
    size_t size = groupCount > nodeCount ? groupCount : nodeCount;
    if (size == 0) return;
    bool* mask = static_cast<bool*>(std::malloc(size));
    if (mask == nullptr) return;
    // Every position starts as allowed; those beyond the end of a shorter filter stay so. With the
    // list "A,B,C" and a filter of one type, only A depends on the type.
    for (size_t i = 0; i < size; ++i) mask[i] = true;
    const char* filter = settings->groupIdEnvVarsTechTypeFilter;
    if (filter != nullptr && filter[0] != '\0') {
        size_t i = 0;
        for (const char* p = filter; p != nullptr && i < size; ++i) {
            const char* comma = std::strchr(p, ',');
            size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
            char name[64];
            pgiutil_copyString(name, p, length + 1 < sizeof name ? length + 1 : sizeof name);
            // An unknown name reads as "default", which keeps the entry.
            int32_t type = processgroupid_findProcessGroupType(name);
            // An entry is kept if its filter names the default type or the type found for this
            // process.
            mask[i] = type == PGI_TYPE_DEFAULT || type == context->result->processGroupType;
            p = comma != nullptr ? comma + 1 : nullptr;
        }
    }
    processgroupid_addNamedValueEntries(context, settings->groupIdEnvVars, settings->nodeIdEnvVars, environmentLookup,
                                        mask, size);
    std::free(mask);
}

// The two overrides are independent: CLUSTER_ID replaces the group items and name, NODE_ID the
// node items and name. In each, ignoring the old items comes before adding the new one, which
// would otherwise be ignored with them. Entries from the environment lists are overridden too, as
// those are added earlier.
void overrideFromClusterAndNodeIds(ProcessGroupIdContext* context) {
    char* const* environment = environmentOf(context);
    char name[128];
    const char* cluster = processgroupid_getPrefixedEnvValue(environment, "CLUSTER_ID");
    ProcessGroupIdResult* result = context->result;
    if (cluster != nullptr) {
        processgroupid_ignoreGroupItems(context);
        processgroupid_addGroupIdItem(context, PGI_KEY_VEMOR_CLUSTER_ID, cluster, false, false);
        processgroupid_addGroupIdItem(context, PGI_KEY_ENVIRONMENT_ID,
                                      processgroupid_getPrefixedEnvValue(environment, "ENVIRONMENT_ID"), false, false);
        result->groupName[0] = '\0';
        processgroupid_appendGroupName(context, false, cluster);
        processgroupid_log(PGI_LOG_DEBUG, "%s is set: overriding calculated groupId with \"%s\"",
                           processgroupid_findPrefixedEnvName(environment, "CLUSTER_ID", name, sizeof name), cluster);
    }
    const char* node = processgroupid_getPrefixedEnvValue(environment, "NODE_ID");
    if (node != nullptr) {
        processgroupid_ignoreNodeItems(context);
        processgroupid_addNodeIdItem(context, PGI_KEY_VEMOR_NODE_ID, node, false, false);
        result->nodeName[0] = '\0';
        processgroupid_appendNodeName(context, false, node);
        processgroupid_log(PGI_LOG_DEBUG, "%s is set: overriding calculated nodeId with \"%s\"",
                           processgroupid_findPrefixedEnvName(environment, "NODE_ID", name, sizeof name), node);
    }
}

// The arguments joined by one blank, blanks inside an argument escaped.
void addCommandLine(ProcessGroupIdContext* context) {
    char* const* arguments = context->input->commandLine;
    size_t length = 1;
    for (size_t i = 0; arguments[i] != nullptr; ++i) length += 2 * std::strlen(arguments[i]) + 1;
    char* line = static_cast<char*>(std::malloc(length));
    if (line == nullptr) return;
    char* out = line;
    bool started = false;
    for (size_t i = 0; arguments[i] != nullptr; ++i) {
        // No separator is written until a non-empty argument has been seen, so leading empty
        // arguments leave no trace. Later ones do: "x", "" and "y" give two blanks between x and
        // y.
        if (started) *out++ = ' ';
        for (const char* p = arguments[i]; *p != '\0'; ++p) {
            if (*p == ' ') *out++ = '\\';
            *out++ = *p;
        }
        started = started || arguments[i][0] != '\0';
    }
    *out = '\0';
    // Added as an ignored item.
    processgroupid_addNodeIdItem(context, PGI_KEY_COMMAND_LINE_ARGS, line, false, true);
    std::free(line);
}

// Rules from the environment come first; the settings' rules are evaluated only when none of those
// matched. ruleSource records which set decided and is NONE when neither did. The rule id and
// result are copied from the last evaluation in any case, so ruleMatched has to be read before
// them.
void decideInjectionRule(ProcessGroupIdContext* context) {
    const char* fromEnvironment = processgroupid_getPrefixedEnvValue(environmentOf(context), "INJECTION_RULES");
    InjectionRuleResult outcome = processgroupid_evaluateInjectionRules(context, fromEnvironment);
    context->ruleSource = RULE_SOURCE_ENVIRONMENT;
    if (!outcome.matched) {
        outcome = processgroupid_evaluateInjectionRules(context, context->settings->injectionRules);
        context->ruleSource = outcome.matched ? RULE_SOURCE_SETTINGS : RULE_SOURCE_NONE;
    }
    ProcessGroupIdResult* result = context->result;
    result->ruleMatched = outcome.matched ? 1 : 0;
    result->ruleId = outcome.ruleId;
    result->ruleResult = outcome.include ? 1 : 0;
}

// Gives the later steps non-null container name and image. The input is const, so a shallow copy
// in the caller's storage is completed and context->input is pointed at it. That storage must
// outlive the use of context->input; processgroupid_classify restores the original pointer before
// its copy goes out of scope.
void prepareContainerNames(ProcessGroupIdContext* context, ProcessGroupIdInput* copy) {
    const ProcessGroupIdInput* input = context->input;
    if (input->containerName != nullptr && input->containerImageName != nullptr) return;
    processgroupid_log(PGI_LOG_INFO,
                       "container information is not complete - id: \"%s\", name: \"%s\", imagename: \"%s\"",
                       input->containerId, input->containerName != nullptr ? input->containerName : "(null)",
                       input->containerImageName != nullptr ? input->containerImageName : "(null)");
    *copy = *input;
    if (copy->containerName == nullptr) copy->containerName = "";
    if (copy->containerImageName == nullptr) copy->containerImageName = "";
    context->input = copy;
}

}  // namespace

// Can run twice for one process, once from a detector and once as the common step; an item whose
// key is already present is not added again. Without executableIdentity the items are still
// recorded, but as ignored, and the group name is left alone.
void processgroupid_addExecutableItems(ProcessGroupIdContext* context, bool executableIdentity) {
    ProcessGroupIdResult* result = context->result;
    char path[PGIUTIL_PATH_SIZE];
    pgiutil_resolveOrCleanPath("/", nullptr, context->input->exePath, path, sizeof path, false);
    const char* baseName = pgiutil_baseName(path);
    // A detector that already added the items with identity named the group
    // too: the common step must not append the name a second time.
    bool named = hasItem(result->groupIdItems, result->groupIdItemCount, PGI_KEY_EXE_NAME);
    if (!named) processgroupid_addGroupIdItem(context, PGI_KEY_EXE_NAME, baseName, true, !executableIdentity);
    if (!hasItem(result->nodeIdItems, result->nodeIdItemCount, PGI_KEY_EXE_PATH)) {
        processgroupid_addNodeIdItem(context, PGI_KEY_EXE_PATH, path, true, !executableIdentity);
    }
    // named was determined before the item was added; asking again here would find the new item
    // and suppress the name.
    if (executableIdentity && !named) processgroupid_appendGroupName(context, true, baseName);
}

// Adds a "name=value" item for each listed name that has a value and builds the group or node name
// from the values. With A=1 and B=2, the group list "A,B" gives the items "A=1" and "B=2" and the
// name "1 2". The mask is both input and working state: the group pass changes it and the node
// pass obeys it, so its contents are not reusable afterwards.
void processgroupid_addNamedValueEntries(ProcessGroupIdContext* context, const char* groupNames, const char* nodeNames,
                                         PgiNamedValueLookup lookup, bool* mask, size_t maskSize) {
    // One block for two buffers: the lookup may place its value in the first half, so the entry is
    // formatted into the second. Formatting into the buffer that holds the value would overlap,
    // which snprintf does not allow.
    char* buffer = static_cast<char*>(std::malloc(2 * PGIUTIL_PATH_SIZE));
    if (buffer == nullptr) return;
    char* entry = buffer + PGIUTIL_PATH_SIZE;
    const char* lists[2] = {groupNames, nodeNames};
    for (int list = 0; list < 2; ++list) {
        bool group = list == 0;
        bool first = true;
        size_t i = 0;
        for (const char* p = lists[list]; p != nullptr && p[0] != '\0' && i < maskSize; ++i) {
            const char* comma = std::strchr(p, ',');
            size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
            char name[256];
            pgiutil_copyString(name, p, length + 1 < sizeof name ? length + 1 : sizeof name);
            // Moves on before the skips below, so that a continue goes to the next entry, with i
            // still at the matching position.
            p = comma != nullptr ? comma + 1 : nullptr;
            if (name[0] == '\0') {
                // An empty group entry opens its position for the node list, even where the
                // caller's filter had closed it.
                mask[i] = true;
                continue;
            }
            if (!mask[i]) continue;
            const char* value = lookup(context, name, buffer, PGIUTIL_PATH_SIZE);
            // A group name without a value closes its position for the node list. For groups
            // "A,,C" and nodes "X,Y,Z" with only C set, X is skipped while Y and Z are looked up.
            mask[i] = value != nullptr;
            if (value == nullptr) continue;
            std::snprintf(entry, PGIUTIL_PATH_SIZE, "%s=%s", name, value);
            char* target = group ? context->result->groupName : context->result->nodeName;
            // The name is cleared only at the first value found, so a list without any hits keeps
            // the name calculated so far.
            if (first) target[0] = '\0';
            first = false;
            if (group) {
                processgroupid_addGroupIdItem(context, PGI_KEY_CUSTOM_ENTRY, entry, false, false);
                processgroupid_appendGroupName(context, false, value);
            } else {
                processgroupid_addNodeIdItem(context, PGI_KEY_CUSTOM_ENTRY, entry, false, false);
                processgroupid_appendNodeName(context, false, value);
            }
        }
    }
    std::free(buffer);
}

namespace {

const char* propertyEntryLookup(const ProcessGroupIdContext* context, const char* name, char* buffer, size_t size) {
    // Without a lookup left by a detector every name counts as having no value, so items and names
    // stay unchanged.
    if (context->propertyLookup == nullptr) return nullptr;
    return context->propertyLookup(context, name, buffer, size) ? buffer : nullptr;
}

}  // namespace

// The property counterpart of addEnvironmentLists, with no type filter: all positions start open.
// A detector has to set propertyLookup, and the arguments or file it reads, before calling this.
void processgroupid_addCustomEntries(ProcessGroupIdContext* context, const char* groupProperties,
                                     const char* nodeProperties) {
    size_t groupCount = countEntries(groupProperties);
    size_t nodeCount = countEntries(nodeProperties);
    size_t size = groupCount > nodeCount ? groupCount : nodeCount;
    if (size == 0) return;
    bool* mask = static_cast<bool*>(std::malloc(size));
    if (mask == nullptr) return;
    for (size_t i = 0; i < size; ++i) mask[i] = true;
    processgroupid_addNamedValueEntries(context, groupProperties, nodeProperties, propertyEntryLookup, mask, size);
    std::free(mask);
}

const char* processgroupid_argumentAfter(char* const* arguments, const char* option) {
    return pgiutil_lookupPair(arguments, option);
}

void processgroupid_pathUnderRoot(const ProcessGroupIdContext* context, const char* path, char* output, size_t size) {
    // Plain concatenation with no separator added, so path should bring its own leading slash. A
    // NULL path gives the prefix alone, and a result longer than size is truncated.
    std::snprintf(output, size, "%s%s", context->rootPrefix, path != nullptr ? path : "");
}

bool processgroupid_existsUnderRoot(const ProcessGroupIdContext* context, const char* path) {
    // The extra 100 is the size of rootPrefix, so a path that fits PGIUTIL_PATH_SIZE is not
    // truncated by the prefix.
    char full[PGIUTIL_PATH_SIZE + 100];
    processgroupid_pathUnderRoot(context, path, full, sizeof full);
    return processgroupid_getHooks()->isExistingFile(full);
}

void processgroupid_resolveUnderRoot(const ProcessGroupIdContext* context, const char* path, char* output,
                                     size_t size) {
    char joined[PGIUTIL_PATH_SIZE];
    // A relative path is related to the working directory of the examined process first; only the
    // joined path is resolved below the root prefix.
    pgiutil_joinPath(path, context->input->workDir, joined, sizeof joined);
    pgiutil_resolveOrCleanPath(context->rootPrefix, "/", joined, output, size, true);
}

// Cuts the last dash and what follows if that is exactly five letters or digits:
// "shop-7d9f8c-x2x4z" becomes "shop-7d9f8c". Anything else, such as "web-0", returns false and
// stays unmodified. Callers that still need the full name must use or copy it first.
bool processgroupid_cutPodSuffix(char* pod) {
    char* dash = std::strrchr(pod, '-');
    if (dash == nullptr || std::strlen(dash + 1) != 5) return false;
    for (const char* p = dash + 1; *p != '\0'; ++p) {
        if (!isAlphanumeric(*p)) return false;
    }
    *dash = '\0';
    return true;
}

bool processgroupid_detectOsAgent(ProcessGroupIdContext* context) {
    // The whole base name has to match, case included.
    if (std::strcmp(pgiutil_baseName(context->input->exePath), "dedudarazi") != 0) return false;
    processgroupid_appendGroupName(context, false, "OS Agent");
    return true;
}

// Later steps replace or ignore what earlier ones added, so the order decides the result:
// detectors, executable, container, platforms, environment lists, cluster and node overrides, then
// the rules, which see the finished names and items.
void processgroupid_classify(ProcessGroupIdContext* context) {
    const ProcessGroupIdInput* original = context->input;
    ProcessGroupIdInput completed;
    // Must precede the detectors and addContainerFacts, so that they find non-null container
    // names; completed lives on this stack frame.
    prepareContainerNames(context, &completed);
    for (PgiDetector detector : DETECTORS) {
        if (detector(context)) break;
    }
    // Runs after the detectors because they may set executableIdentity or have added these items
    // themselves.
    processgroupid_addExecutableItems(context, context->executableIdentity);
    const char* aspNetCore = envValue(context, "ASPNETCORE_APPL_PATH");
    processgroupid_addGroupIdItem(context, PGI_KEY_ASPNETCORE_APPL_PATH, aspNetCore, false, true);
    addContainerFacts(context);
    addCloudFoundry(context);
    addAwsLambda(context);
    addAppEngine(context);
    char* const* environment = environmentOf(context);
    // With a CLUSTER_ID, overrideFromClusterAndNodeIds adds the environment id itself after
    // ignoring the group items. Adding it here as well would produce a second item of the same key
    // and advance its instance counter.
    if (processgroupid_getPrefixedEnvValue(environment, "CLUSTER_ID") == nullptr) {
        processgroupid_addGroupIdItem(context, PGI_KEY_ENVIRONMENT_ID,
                                      processgroupid_getPrefixedEnvValue(environment, "ENVIRONMENT_ID"), false, false);
    }
    addHostGroup(context);
    addEnvironmentLists(context);
    processgroupid_applyHostIdOverrides(context);
    overrideFromClusterAndNodeIds(context);
    addCommandLine(context);
    // The grouping rules can rewrite names and items, so they run before the injection rules are
    // evaluated.
    processgroupid_applyGroupIdRules(context, context->settings->groupIdRules);
    decideInjectionRule(context);
    // context->input may point at completed, which ends with this function, so the caller's input
    // is put back.
    context->input = original;
    // The lookup's arguments and file can lie in the scratch blocks, so these pointers are cleared
    // along with them. This has to wait until both kinds of rules have run, as rules can ask for
    // properties.
    context->propertyLookup = nullptr;
    context->propertyArguments = nullptr;
    context->propertyFile = nullptr;
    for (size_t i = 0; i < context->scratchCount; ++i) std::free(context->scratch[i]);
    // Resetting the count keeps the freed blocks from being freed again through this context.
    context->scratchCount = 0;
}

}  // namespace processgroupid
