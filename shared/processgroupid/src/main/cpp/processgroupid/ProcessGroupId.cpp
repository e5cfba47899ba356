/*
 * Turns the description of one process into a group id, a node id, a group instance id and an
 * injection decision for each agent type. processgroupid_calculateUnderRoot drives the work: it
 * checks the input, sets up a context that points at the result, passes it to
 * processgroupid_classify, hashes the collected items into ids and then decides injection. That
 * order is fixed, because the ids are built from the items and the decision looks the group id up
 * in the settings. Item values are heap copies owned by the result, so callers release them with
 * processgroupid_freeResult. The hook table is the mutable state at file level; it is changed by
 * plain assignment, so set it before other threads use it.
 */
#include "processgroupid/ProcessGroupId.h"

#include <unistd.h>

#include <strings.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/CalculationContext.h"
#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/RawSystemCalls.h"
#include "util/MD5.h"

extern char** environ;

namespace processgroupid {

namespace {

// Indexed by item key, so the order has to match the key constants; a name inserted in the middle
// shifts the names after it. A list shorter than PGI_ITEM_KEY_COUNT still compiles but leaves null
// entries, which processgroupid_findItemKey would pass to strcasecmp. The spelling matters too, as
// names are looked up by it.
const char* const ITEM_KEY_NAMES[PGI_ITEM_KEY_COUNT] = {
    "CATALINA_BASE",
    "CATALINA_HOME",
    "WEBSPHERE_CELL_NAME",
    "GLASSFISH_DOMAIN_NAME",
    "WEBLOGIC_HOME",
    "JBOSS_MODE",
    "JBOSS_HOME",
    "JAVA_JAR_FILE",
    "JAVA_MAIN_CLASS",
    "DUMMY",
    "EXE_NAME",
    "WEBSPHERE_NODE_NAME",
    "WEBSPHERE_SERVER_NAME",
    "GLASSFISH_INSTANCE_NAME",
    "WEBLOGIC_NAME",
    "JBOSS_SERVER_NAME",
    "JAVA_JAR_PATH",
    "EXE_PATH",
    "NODEJS_APP_NAME",
    "NODEJS_SCRIPT_NAME",
    "IIS_ROLE_NAME",
    "IIS_APP_POOL",
    "APACHE_CONFIG_PATH",
    "RUBY_SCRIPT_PATH",
    "RUBY_APP_ROOT_PATH",
    "VARNISH_INSTANCE_NAME",
    "VEMOR_CLUSTER_ID",
    "VEMOR_NODE_ID",
    "CUSTOM_ENTRY",
    "CONTAINER_IMAGE_NAME",
    "CONTAINER_NAME",
    "CONTAINER_ID",
    "WEBSPHERE_CLUSTER_NAME",
    "ENVIRONMENT_ID",
    "HOST_GROUP",
    "CLOUD_FOUNDRY_APP_NAME",
    "CLOUD_FOUNDRY_SPACE_ID",
    "CLOUD_FOUNDRY_SPACE_NAME",
    "DOTNET_COMMAND",
    "ELASTIC_SEARCH_NODE_NAME",
    "ELASTIC_SEARCH_CLUSTER_NAME",
    "CLOUD_FOUNDRY_INSTANCE_INDEX",
    "KUBERNETES_NAMESPACE",
    "KUBERNETES_CONTAINERNAME",
    "KUBERNETES_BASEPODNAME",
    "KUBERNETES_FULLPODNAME",
    "KUBERNETES_PODUID",
    "APACHE_SPARK_MASTER_IP_ADDRESS",
    "COLDFUSION_JVM_CONFIG_FILE",
    "SERVICE_NAME",
    "RULE_RESULT",
    "COMMAND_LINE_ARGS",
    "CASSANDRA_CLUSTER_NAME",
    "JAVA_MAIN_MODULE",
    "DOTNET_COMMAND_PATH",
    "AWS_ECR_ACCOUNT_ID",
    "AWS_ECR_REGION",
    "CONTAINER_IMAGE_VERSION",
    "WEBLOGIC_CLUSTER_NAME",
    "WEBLOGIC_DOMAIN_NAME",
    "AWS_REGION",
    "AWS_LAMBDA_FUNCTION_NAME",
    "ASPNETCORE_APPL_PATH",
    "HYBRIS_CONFIG_DIR",
    "HYBRIS_DATA_DIR",
    "HYBRIS_BIN_DIR",
    "NODEJS_APP_BASE_DIR",
    "TIPCO_BUSINESSWORKS_PROPERTY_FILE",
    "TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH",
    "CLOUD_FOUNDRY_APPLICATION_ID",
    "IIB_BROKER_NAME",
    "IIB_EXECUTION_GROUP_NAME",
    "PHP_CLI_SCRIPT_PATH",
    "PHP_CLI_WORKING_DIR",
    "GOOGLE_CLOUD_PROJECT",
    "GAE_SERVICE",
    "GAE_INSTANCE",
    "CICS-TOR",
    "CICS-AOR",
    "IMS_Control",
    "IMS-Mpr",
    "IMS-Connect",
    "TIBCO_BUSINESSWORKS_HOME",
    "TIBCO_BUSINESSWORKS_DOMAIN_NAME",
    "TIBCO_BUSINESSWORKS_APP_SPACE_NAME",
    "TIBCO_BUSINESSWORKS_APP_NODE_NAME",
};

// The position is the process group type number. processgroupid_findProcessGroupType searches this
// table ignoring case, so two names must not differ in case alone: the later one could not be
// found.
const char* const PROCESS_GROUP_TYPE_NAMES[PGI_PROCESS_GROUP_TYPE_COUNT] = {
    "default", "Java",        "vemor",   "Tomcat", "WebSphere_AS",   "GlassFish", "WebLogic", "JBoss",
    "Apache",  "IIS",         "nodejs",  "ruby",   "ruby_webserver", "php-fpm",   "varnish",  "nginx",
    "dotNet",  "ColdFusion",  "Go",      "IIB",    "php-cli",        "CICS-TOR",  "CICS-AOR", "IMS-Control",
    "IMS_Mpr", "IMS-Connect", "php-cgi",
};

// The position is the agent type number, shared with the per-type arrays of the settings and the
// result. Slot 0 has a second use in the result: its shouldInject entry says whether any type is
// to be injected.
const char* const AGENT_TYPE_NAMES[PGI_AGENT_TYPE_COUNT] = {
    "unknown", "java",    "dotnet",  "sdk",     "os",      "apache", "wsmb",
    "z",       "network", "iis",     "php",     "nodejs",  "ruby",   "loganalytics",
    "plugin",  "nginx",   "process", "varnish", "updater", "go",     "remoteplugin",
};

// ----------------------------------------------------------------- providers

char** defaultGetEnviron() { return environ; }

// Supplies the functions for hooks a caller leaves null. The initialisers are positional and must
// follow the field order of ProcessGroupIdHooks.
const ProcessGroupIdHooks DEFAULT_HOOKS = {pgiutil_readFileInto, pgiutil_isExistingFile, defaultGetEnviron,
                                           processgroupid_getOwnArgv};

// A copy of the defaults, so that single entries can be replaced while DEFAULT_HOOKS stays intact.
// processgroupid_getHooks hands out its address, so a pointer fetched earlier sees later changes.
ProcessGroupIdHooks activeHooks = DEFAULT_HOOKS;

// ------------------------------------------------------------------ hashing

uint64_t foldBigEndian(const md5_digest_t digest) {
    // XORs the two halves of the 16-byte digest and puts the first byte at the top: digest[0] =
    // 0x12 and digest[8] = 0x34 give 0x26 as the highest byte of the id. The cast brings the
    // promoted int back to one byte, so no stray upper bits are ORed into the id.
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<uint8_t>(digest[i] ^ digest[i + 8]);
    return id;
}

// ----------------------------------------------------------------- items

void addItem(ProcessGroupIdContext* context, bool group, uint32_t key, const char* value, bool isPath, bool ignored) {
    // A null value is skipped quietly, so callers can pass the outcome of a lookup unchecked. The
    // key has to be in range because it indexes both the instance counters and the name table.
    if (value == nullptr || key >= PGI_ITEM_KEY_COUNT) return;
    ProcessGroupIdResult* result = context->result;
    uint16_t* instances = group ? context->groupInstances : context->nodeInstances;
    uint64_t& count = group ? result->groupIdItemCount : result->nodeIdItemCount;
    ProcessGroupIdItem* items = group ? result->groupIdItems : result->nodeIdItems;
    // Counted per key and separately for the group and node lists. The third item with the same
    // key gets instance 2, which processgroupid_getItemKeyName shows with the suffix _3. The
    // number is taken before the capacity check, so a dropped item uses one up as well.
    uint16_t instance = instances[key]++;
    processgroupid_log(PGI_LOG_DEBUG, group ? "added item %s to groupid: \"%s\"" : "added item %s to nodeid: \"%s\"",
                       ITEM_KEY_NAMES[key], value);
    // A full list drops further items, and the id is then built from those already stored.
    if (count >= static_cast<uint64_t>(PGI_MAX_ITEMS)) {
        processgroupid_log(PGI_LOG_WARNING, group ? "groupid item count exceeded" : "nodeid item count exceeded");
        return;
    }
    // The item needs its own writable copy: computeIds may edit path values in place and
    // processgroupid_freeResult frees them. The count is raised after the copy has succeeded, so a
    // failed allocation leaves no half-filled entry behind.
    char* copy = strdup(value);
    if (copy == nullptr) return;
    ProcessGroupIdItem& item = items[count++];
    item.key = key;
    item.instance = instance;
    item.value = copy;
    item.isPath = isPath ? 1 : 0;
    item.ignored = ignored ? 1 : 0;
}

void appendName(ProcessGroupIdContext* context, char* name, bool normalise, const char* text) {
    if (text == nullptr) return;
    // The separator goes in only when the name already holds text: "a" followed by "b" becomes "a
    // b", without a leading space.
    if (name[0] != '\0') pgiutil_appendString(name, PGI_NAME_SIZE, " ");
    // The caller's normalise flag has an effect only when the settings ask for id removal as well.
    // processgroupid_removeIds edits its argument in place, hence the temporary copy of the const
    // text; when that copy cannot be allocated, the text is left out of the name.
    if (normalise && context->settings->removeIdsFromPaths) {
        char* copy = strdup(text);
        if (copy == nullptr) return;
        processgroupid_removeIds(copy);
        pgiutil_appendString(name, PGI_NAME_SIZE, copy);
        std::free(copy);
        return;
    }
    pgiutil_appendString(name, PGI_NAME_SIZE, text);
}

// ------------------------------------------------------------ input checks

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

void logInput(int level, const ProcessGroupIdInput* input) {
    // Leaves early so that the argument and environment arrays are not walked for output nobody
    // will see.
    if (!processgroupid_isLogEnabled(level)) return;
    processgroupid_log(level, "processgroupid_getGroupId - pid: %i, hostId: %016" PRIx64 ", exePath: \"%s\"",
                       input->pid, input->hostId, orNull(input->exePath));
    processgroupid_log(level, "    workDir \"%s\", containerId \"%s\"", orNull(input->workDir),
                       orNull(input->containerId));
    processgroupid_log(level, "    containerName \"%s\", containerImageName \"%s\"", orNull(input->containerName),
                       orNull(input->containerImageName));
    if (input->commandLine != nullptr) {
        for (int i = 0; input->commandLine[i] != nullptr; ++i) {
            processgroupid_log(level, "commandLine[%i]: \"%s\"", i, input->commandLine[i]);
        }
    }
    if (input->environment == nullptr) {
        processgroupid_log(PGI_LOG_DEBUG, "environment is NULL");
        return;
    }
    for (int i = 0; input->environment[i] != nullptr; ++i) {
        // The agent's tenant token is a secret: its name is shown, never its value.
        const char* entry = input->environment[i];
        // The first equals sign ends the name, since a value may contain further ones. An entry
        // without any counts as a name throughout and is printed whole.
        const char* equals = std::strchr(entry, '=');
        const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - entry) : std::strlen(entry);
        const size_t suffixLength = std::strlen("TENANTTOKEN");
        // Matches the end of the name ignoring case, so "MY_TenantToken=abc" is logged as
        // "MY_TenantToken=****". The length test has to come first: with a shorter name the
        // subtraction would point in front of the entry.
        if (equals != nullptr && nameLength >= suffixLength &&
            strncasecmp(entry + nameLength - suffixLength, "TENANTTOKEN", suffixLength) == 0) {
            processgroupid_log(level, "environment[%i]: \"%.*s=****\"", i, static_cast<int>(nameLength), entry);
        } else {
            processgroupid_log(level, "environment[%i]: \"%s\"", i, entry);
        }
    }
}

// The minimum a calculation needs: a non-empty executable path and working directory, at least one
// argument, and a container id that may be empty but not null. The environment, container name and
// container image name may be null, which is why logInput guards them.
bool isUsable(const ProcessGroupIdInput* input) {
    return input->exePath != nullptr && input->exePath[0] != '\0' && input->workDir != nullptr &&
           input->workDir[0] != '\0' && input->commandLine != nullptr && input->commandLine[0] != nullptr &&
           input->containerId != nullptr;
}

// The examined process's root directory as seen from here; the calling
// process is reached through its own thread so that a changed root of another
// thread does not matter.
void buildRootPrefix(ProcessGroupIdContext* context) {
    int32_t pid = context->input->pid;
    // Process 42 examining itself on thread 45 gets "/proc/42/task/45/root/", while another
    // process 42 gets "/proc/42/root/". When the thread id cannot be had, the process id stands
    // in, which on Linux is the id of the main thread.
    if (pid == pgiutil_getpid()) {
        pid_t tid = raw::gettid();
        if (tid < 0) tid = pid;
        std::snprintf(context->rootPrefix, sizeof context->rootPrefix, "/proc/%i/task/%i/root/", pid, tid);
    } else {
        std::snprintf(context->rootPrefix, sizeof context->rootPrefix, "/proc/%i/root/", pid);
    }
}

// ---------------------------------------------------------------- injection

// The settings' state of a listed group id; NONE when the id is not listed
// with one of on, off and default.
int32_t listedGroupState(const ProcessGroupIdSettings* settings, uint64_t groupId) {
    if (settings->groupIds == nullptr) return PGI_GROUP_NONE;
    for (int32_t i = 0; i < settings->groupIdCount; ++i) {
        const ProcessGroupIdGroupIdEntry& entry = settings->groupIds[i];
        // An entry whose state is NONE is passed over instead of ending the search, so with a
        // duplicated id the first entry that has a real state wins.
        if (entry.id == groupId && entry.state != PGI_GROUP_NONE) return entry.state;
    }
    return PGI_GROUP_NONE;
}

// The outcome for one agent type. What id holds depends on decision: the group id for 1, 2, 9 and
// 10, the rule id for 6, 7, 11 and 12, the agent type for 3, 4 and 8, and 0 for 5.
struct InjectionRow {
    bool shouldInject;
    int32_t decision;
    int64_t id;
};

// Goes through the checks in order of precedence and the first that applies decides: the vemor
// group type, the listed state of the group, a matched rule, the switch against type-based
// injection, and last the state of the agent type. Moving a check changes which setting wins.
InjectionRow decideInjection(const ProcessGroupIdContext* context, int32_t groupState, int type) {
    const ProcessGroupIdResult* result = context->result;
    const ProcessGroupIdSettings* settings = context->settings;
    int32_t typeState = settings->agentTypeStates[type];
    bool typeOn = typeState == PGI_AGENT_TYPE_ON;
    bool typeUnsetOrOff = typeState == PGI_AGENT_TYPE_UNSET || typeState == PGI_AGENT_TYPE_OFF;
    // Keeps the bit pattern, so a group id with its top bit set appears as a negative decision id.
    int64_t groupId = static_cast<int64_t>(result->groupId);
    // Outranks the settings: a vemor process is not injected even when its group is listed as on.
    if (result->processGroupType == PGI_TYPE_VEMOR) return {false, 5, 0};
    if (groupState == PGI_GROUP_ON) return {true, 1, groupId};
    if (groupState == PGI_GROUP_OFF) return {false, 2, groupId};
    // A group listed as default follows the agent type, and here NOT_GLOBAL is enough to inject.
    // Without a listed group or a matched rule, the same state ends in decision 4 and no
    // injection.
    if (groupState == PGI_GROUP_DEFAULT) {
        if (typeOn || typeState == PGI_AGENT_TYPE_NOT_GLOBAL) return {true, 9, groupId};
        return {false, 10, groupId};
    }
    // A rule cannot bring in an agent type that is unset or off, but it can for NOT_GLOBAL: an
    // including rule from the settings gives decision 6, an excluding one 7; from the environment
    // they are 11 and 12. A rule from another source falls through to the type checks below.
    if (result->ruleMatched) {
        if (typeUnsetOrOff) return {false, 4, type};
        bool included = result->ruleResult != 0;
        if (context->ruleSource == RULE_SOURCE_SETTINGS) return {included, included ? 6 : 7, result->ruleId};
        if (context->ruleSource == RULE_SOURCE_ENVIRONMENT) return {included, included ? 11 : 12, result->ruleId};
    }
    // Reached only when neither the group state nor a rule has decided, so the switch does not
    // stop injection that one of those asked for.
    if (settings->disableAgentTypeBasedInjection) return {false, 8, type};
    if (typeOn) return {true, 3, type};
    return {false, 4, type};
}

}  // namespace

// Needs the final group id in the result, as the listed state is looked up by it; that is done
// once because it is the same for each agent type.
void processgroupid_decideInjection(ProcessGroupIdContext* context) {
    ProcessGroupIdResult* result = context->result;
    int32_t groupState = listedGroupState(context->settings, result->groupId);
    bool any = false;
    for (int type = 0; type < PGI_AGENT_TYPE_COUNT; ++type) {
        InjectionRow row = decideInjection(context, groupState, type);
        result->shouldInject[type] = row.shouldInject ? 1 : 0;
        result->injectionDecision[type] = row.decision;
        result->injectionDecisionId[type] = row.id;
        any = any || row.shouldInject;
        processgroupid_log(PGI_LOG_DEBUG,
                           "agentType %s: shouldInject=%i, injectionDecision=%i, injectionDecisionId=%li",
                           AGENT_TYPE_NAMES[type], row.shouldInject ? 1 : 0, row.decision, static_cast<long>(row.id));
    }
    // Has to follow the loop, which stores a row of its own in slot 0. If only the java row says
    // inject, slots 0 and 1 are 1 and the others 0. The decision and decision id of slot 0 keep
    // the values from the loop.
    result->shouldInject[0] = any ? 1 : 0;
}

namespace {

// ---------------------------------------------------------------------- ids

void normalisePathItems(ProcessGroupIdItem* items, uint64_t count) {
    // Edits the strings owned by the items in place. Values not marked as paths, such as plain
    // names, stay as they are.
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].isPath && items[i].value != nullptr) processgroupid_removeIds(items[i].value);
    }
}

void computeIds(ProcessGroupIdContext* context) {
    ProcessGroupIdResult* result = context->result;
    // Comes before the hashing so that the ids agree with the values left in the result; done
    // afterwards, the stored items would no longer reproduce their ids.
    if (context->settings->removeIdsFromPaths) {
        normalisePathItems(result->groupIdItems, result->groupIdItemCount);
        normalisePathItems(result->nodeIdItems, result->nodeIdItemCount);
    }
    result->groupId = processgroupid_itemListId(result->groupIdItems, result->groupIdItemCount);
    result->nodeId = processgroupid_itemListId(result->nodeIdItems, result->nodeIdItemCount);
    // Two lists with the same hashed values give the same id. The two would cancel out in the XOR
    // below and the instance id would be the bare host id, so an extra node item sets them apart.
    // Zero is exempt because it means that nothing was hashed.
    if (result->groupId != 0 && result->groupId == result->nodeId) {
        processgroupid_addNodeIdItem(context, PGI_KEY_DUMMY, "avoid-collision", false, false);
        result->nodeId = processgroupid_itemListId(result->nodeIdItems, result->nodeIdItemCount);
    }
    // Group 0x5, node 0x3 and host 0x8 give 0xe. It reads the host id from the result, not from
    // the input, so overrides must have been applied by now.
    result->groupInstanceId = result->groupId ^ result->nodeId ^ result->hostId;
    processgroupid_log(PGI_LOG_DEBUG,
                       "result: groupId: %016" PRIx64 ", groupInstanceId: %016" PRIx64 ", nodeId: %016" PRIx64
                       ", processGroupType: %i, groupName: \"%s\", nodeName: \"%s\"",
                       result->groupId, result->groupInstanceId, result->nodeId, result->processGroupType,
                       result->groupName, result->nodeName);
}

}  // namespace

const ProcessGroupIdHooks* processgroupid_getHooks() { return &activeHooks; }

void processgroupid_setHooks(const ProcessGroupIdHooks* hooks) {
    // Each call starts again from the defaults and does not add to the previous call: setting only
    // readFile and later only getArgv puts readFile back to its default. Passing null restores the
    // whole table.
    activeHooks = DEFAULT_HOOKS;
    if (hooks == nullptr) return;
    if (hooks->readFile != nullptr) activeHooks.readFile = hooks->readFile;
    if (hooks->isExistingFile != nullptr) activeHooks.isExistingFile = hooks->isExistingFile;
    if (hooks->getEnviron != nullptr) activeHooks.getEnviron = hooks->getEnviron;
    if (hooks->getArgv != nullptr) activeHooks.getArgv = hooks->getArgv;
}

// The caller frees the returned name. An unknown key or a failed allocation gives null.
char* processgroupid_getItemKeyName(uint32_t key, uint16_t instance) {
    if (key >= PGI_ITEM_KEY_COUNT) return nullptr;
    if (instance == 0) return strdup(ITEM_KEY_NAMES[key]);
    char* name = nullptr;
    // Instances count from 0 but the suffix starts at 2: the first CUSTOM_ENTRY has no suffix and
    // the second is CUSTOM_ENTRY_2. The contents of name are undefined after asprintf fails, hence
    // the explicit null.
    if (asprintf(&name, "%s_%i", ITEM_KEY_NAMES[key], instance + 1) < 0) return nullptr;
    return name;
}

// Returns a pointer into the static table, which must not be freed, unlike the result of
// processgroupid_getItemKeyName.
const char* processgroupid_getAgentTypeName(int type) {
    return type >= 0 && type < PGI_AGENT_TYPE_COUNT ? AGENT_TYPE_NAMES[type] : nullptr;
}

const char* processgroupid_getProcessGroupTypeName(int type) {
    return type >= 0 && type < PGI_PROCESS_GROUP_TYPE_COUNT ? PROCESS_GROUP_TYPE_NAMES[type] : nullptr;
}

// Hashes the characters without the terminating NUL; null gives 0.
uint64_t processgroupid_stringId(const char* text) {
    if (text == nullptr) return 0;
    util::MD5 md5;
    md5.update(text, static_cast<int32_t>(std::strlen(text)));
    md5_digest_t digest;
    md5.final(digest);
    return foldBigEndian(digest);
}

// Feeds the values into one digest back to back in list order, without keys, instances or
// separators. Reordering the items therefore changes the id, while giving an item another key does
// not. Any change to what goes in here alters the ids of existing groups and nodes.
uint64_t processgroupid_itemListId(const ProcessGroupIdItem* items, size_t count) {
    util::MD5 md5;
    bool hashed = false;
    for (size_t i = 0; i < count; ++i) {
        const ProcessGroupIdItem& item = items[i];
        // Ignored items stay in the result for display and lookup but do not count towards the id.
        if (item.ignored || item.value == nullptr) continue;
        size_t length = std::strlen(item.value);
        // Drops one trailing slash so that "/opt/app/" and "/opt/app" give the same id. The length
        // test keeps the root path "/" from becoming empty.
        if (item.isPath && length > 1 && item.value[length - 1] == '/') --length;
        md5.update(item.value, static_cast<int32_t>(length));
        hashed = true;
    }
    // An empty list, or one whose items are all ignored, gives 0 and not the digest of no data, so
    // that computeIds can tell that there is no id.
    if (!hashed) return 0;
    md5_digest_t digest;
    md5.final(digest);
    return foldBigEndian(digest);
}

// Takes an explicit length, so the name need not be NUL-terminated.
uint64_t processgroupid_hostNameId(const char* hostName, size_t length) {
    if (hostName == nullptr || length == 0) return 0;
    util::MD5 md5;
    md5.update(hostName, static_cast<int32_t>(length));
    md5_digest_t digest;
    md5.final(digest);
    uint64_t low = 0;
    uint64_t high = 0;
    // Builds both halves with digest byte 0 as the lowest byte, the reverse of foldBigEndian:
    // digest[0] = 0x12 and digest[8] = 0x34 put 0x26 at the bottom of the id. The same text thus
    // generally gets a different id here than from processgroupid_stringId, and the two must not
    // be swapped.
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | digest[i];
        high = (high << 8) | digest[i + 8];
    }
    return low ^ high;
}

// Ignores case, so "tomcat" gives 3. An unknown name gets the same answer as null, the default
// type, so callers cannot tell a misspelt name from a missing one.
int32_t processgroupid_findProcessGroupType(const char* name) {
    if (name == nullptr) return PGI_TYPE_DEFAULT;
    for (int type = 0; type < PGI_PROCESS_GROUP_TYPE_COUNT; ++type) {
        if (strcasecmp(name, PROCESS_GROUP_TYPE_NAMES[type]) == 0) return type;
    }
    return PGI_TYPE_DEFAULT;
}

// Gives -1 for null or an unknown name. Converted to the unsigned key type this becomes a huge
// number, which the range check in addItem turns away.
int32_t processgroupid_findItemKey(const char* name) {
    if (name == nullptr) return -1;
    for (uint32_t key = 0; key < PGI_ITEM_KEY_COUNT; ++key) {
        if (strcasecmp(name, ITEM_KEY_NAMES[key]) == 0) return static_cast<int32_t>(key);
    }
    return -1;
}

// Affects the items present at the time of the call; those added later count again. It has to run
// before computeIds to influence the id. The host group is kept, so processes with different host
// groups remain apart.
void processgroupid_ignoreGroupItems(ProcessGroupIdContext* context) {
    ProcessGroupIdResult* result = context->result;
    for (uint64_t i = 0; i < result->groupIdItemCount; ++i) {
        if (result->groupIdItems[i].key != PGI_KEY_HOST_GROUP) result->groupIdItems[i].ignored = 1;
    }
}

// Same as for the group items but without an exception: unless something is added afterwards, the
// node id becomes 0.
void processgroupid_ignoreNodeItems(ProcessGroupIdContext* context) {
    ProcessGroupIdResult* result = context->result;
    for (uint64_t i = 0; i < result->nodeIdItemCount; ++i) result->nodeIdItems[i].ignored = 1;
}

// Searches the group items before the node items and returns the first match, ignored items
// included. The pointer belongs to the result and dangles after processgroupid_freeResult.
const char* processgroupid_findItemValue(const ProcessGroupIdContext* context, uint32_t key) {
    const ProcessGroupIdResult* result = context->result;
    for (uint64_t i = 0; i < result->groupIdItemCount; ++i) {
        if (result->groupIdItems[i].key == key) return result->groupIdItems[i].value;
    }
    for (uint64_t i = 0; i < result->nodeIdItemCount; ++i) {
        if (result->nodeIdItems[i].key == key) return result->nodeIdItems[i].value;
    }
    return nullptr;
}

void processgroupid_addGroupIdItem(ProcessGroupIdContext* context, uint32_t key, const char* value, bool isPath,
                                   bool ignored) {
    addItem(context, true, key, value, isPath, ignored);
}

void processgroupid_addNodeIdItem(ProcessGroupIdContext* context, uint32_t key, const char* value, bool isPath,
                                  bool ignored) {
    addItem(context, false, key, value, isPath, ignored);
}

void processgroupid_appendGroupName(ProcessGroupIdContext* context, bool normalise, const char* text) {
    appendName(context, context->result->groupName, normalise, text);
}

void processgroupid_appendNodeName(ProcessGroupIdContext* context, bool normalise, const char* text) {
    appendName(context, context->result->nodeName, normalise, text);
}

void processgroupid_applyHostIdOverrides(ProcessGroupIdContext* context) {
    ProcessGroupIdResult* result = context->result;
    char* const* environment = context->input->environment;
    char name[128];
    const char* hostId = processgroupid_getPrefixedEnvValue(environment, "HOST_ID");
    if (hostId != nullptr) {
        // With a lowercase "0x" prefix the value is read as a hexadecimal number, so "0x1f" gives
        // 31; anything else, "1f" included, is hashed as text.
        uint64_t value = std::strncmp(hostId, "0x", 2) == 0 ? std::strtoull(hostId + 2, nullptr, 16)
                                                            : processgroupid_stringId(hostId);
        processgroupid_log(PGI_LOG_DEBUG, "%s is set: overriding hostId (%016" PRIx64 ") with \"%s\" (%016" PRIx64 ")",
                           processgroupid_findPrefixedEnvName(environment, "HOST_ID", name, sizeof name),
                           result->hostId, hostId, value);
        // Assigned after the log call, which prints the host id being replaced.
        result->hostId = value;
    }
    const char* environmentId = processgroupid_getPrefixedEnvValue(environment, "ENVIRONMENT_ID");
    if (context->input->standalone && environmentId != nullptr) {
        // Mixed in after a possible HOST_ID override, so both take effect. XOR undoes itself, so
        // applying this twice to one result would remove the environment id again.
        result->hostId ^= processgroupid_stringId(environmentId);
        processgroupid_log(PGI_LOG_DEBUG, "%s is set - standalone mode: adding to hostId",
                           processgroupid_findPrefixedEnvName(environment, "ENVIRONMENT_ID", name, sizeof name));
    }
}

ProcessGroupIdResult processgroupid_calculate(const ProcessGroupIdInput* input,
                                              const ProcessGroupIdSettings* settings) {
    return processgroupid_calculateUnderRoot(input, settings, nullptr);
}

// With a null rootPrefix the prefix is derived from the process id. The result is returned by
// value and the caller releases its items.
ProcessGroupIdResult processgroupid_calculateUnderRoot(const ProcessGroupIdInput* input,
                                                       const ProcessGroupIdSettings* settings, const char* rootPrefix) {
    ProcessGroupIdResult result;
    // Zeroed before the first early return, so that an invalid result has empty item lists and can
    // be passed to processgroupid_freeResult.
    std::memset(&result, 0, sizeof result);
    if (input == nullptr) {
        processgroupid_log(PGI_LOG_SEVERE, "processgroupid_calculate() - input data is NULL");
        result.invalid = 1;
        return result;
    }
    // Declared at function level because the context keeps a pointer to the settings until the
    // end. Zeroed, it lists no groups and turns id removal off.
    ProcessGroupIdSettings dummy;
    if (settings == nullptr) {
        processgroupid_log(PGI_LOG_DEBUG, "processgroupid_calculate() - settings is NULL, using dummy");
        std::memset(&dummy, 0, sizeof dummy);
        settings = &dummy;
    }
    if (!isUsable(input)) {
        logInput(PGI_LOG_SEVERE, input);
        processgroupid_log(PGI_LOG_SEVERE, "processgroupid_calculate() - invalid input data");
        result.invalid = 1;
        return result;
    }
    logInput(PGI_LOG_DEBUG, input);

    ProcessGroupIdContext context;
    std::memset(&context, 0, sizeof context);
    context.input = input;
    // The context points at local objects and is valid only during this call.
    context.result = &result;
    context.settings = settings;
    result.configRevision = settings->revision;
    result.hostId = input->hostId;
    result.standalone = input->standalone;
    result.processGroupType = PGI_TYPE_DEFAULT;
    if (rootPrefix != nullptr) {
        pgiutil_copyString(context.rootPrefix, rootPrefix, sizeof context.rootPrefix);
    } else {
        buildRootPrefix(&context);
    }
    // A missing root marks the result invalid but does not stop the calculation, so such a result
    // may still carry ids, and items that have to be freed.
    if (::access(context.rootPrefix, F_OK) != 0) {
        processgroupid_log(PGI_LOG_WARNING, "processgroupid_calculate() called for non-existing pid %i", input->pid);
        result.invalid = 1;
    }
    processgroupid_classify(&context);
    computeIds(&context);
    processgroupid_decideInjection(&context);
    return result;
}

void processgroupid_freeResult(ProcessGroupIdResult* result) {
    if (result == nullptr) return;
    // The second bound keeps the walk inside the array even if a count is larger than the array.
    for (uint64_t i = 0; i < result->groupIdItemCount && i < static_cast<uint64_t>(PGI_MAX_ITEMS); ++i) {
        std::free(result->groupIdItems[i].value);
        result->groupIdItems[i].value = nullptr;
    }
    for (uint64_t i = 0; i < result->nodeIdItemCount && i < static_cast<uint64_t>(PGI_MAX_ITEMS); ++i) {
        std::free(result->nodeIdItems[i].value);
        result->nodeIdItems[i].value = nullptr;
    }
    // With the pointers and counts cleared, a second call on the same result does nothing.
    result->groupIdItemCount = 0;
    result->nodeIdItemCount = 0;
}

// Reads a stored result and calculates nothing itself. A failed read is reported through the
// invalid flag.
ProcessGroupIdResult processgroupid_calculateForProcessFromInProcStore(int32_t pid) {
    ProcessGroupIdResult result;
    std::memset(&result, 0, sizeof result);
    int status = processgroupid_readResultFromInProcStore(&result, pid);
    if (status != 0) result.invalid = 1;
    processgroupid_log(PGI_LOG_DEBUG, "%s(%u) was %s", "processgroupid_calculateForProcessFromInProcStore",
                       static_cast<unsigned>(pid), status == 0 ? "successful" : "not successful");
    return result;
}

ProcessGroupIdResult processgroupid_getForCurrentProcess() {
    ProcessGroupIdResult result = processgroupid_calculateForProcessFromInProcStore(pgiutil_getpid());
    if (!result.invalid) return result;
    // The failed read may have stored some items already; they are freed before result is
    // overwritten below.
    processgroupid_freeResult(&result);
    processgroupid_log(PGI_LOG_INFO, "Cannot get ProcessGroupIdResult from InProcStore.");
    ProcessGroupIdSettings* settings = processgroupid_loadSettings();
    ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(settings);
    result = processgroupid_calculate(&input, settings);
    // Can be freed here because the result keeps its own copies of the item values and no pointer
    // to the settings.
    processgroupid_freeSettings(settings);
    return result;
}

}  // namespace processgroupid
