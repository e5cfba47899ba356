// The plain records of the process-group library: the description of an
// examined process, the result of its classification and the parsed agent
// process configuration file. Callers own them; no record is shared between
// threads by the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace processgroupid {

// Log levels of the library; the caller maps them onto its own log.
enum ProcessGroupIdLogLevel {
    PGI_LOG_SEVERE = 1,
    PGI_LOG_WARNING = 2,
    PGI_LOG_INFO = 3,
    PGI_LOG_DEBUG = 4,
};

const int PGI_AGENT_TYPE_COUNT = 21;
const int PGI_MAX_ITEMS = 10;
const int PGI_NAME_SIZE = 100;
const uint32_t PGI_ITEM_KEY_COUNT = 86;

// Item keys; the numbers are stored and compared by other deliverables.
enum ProcessGroupIdItemKey : uint32_t {
    PGI_KEY_CATALINA_BASE = 0,
    PGI_KEY_DUMMY = 9,
    PGI_KEY_EXE_NAME = 10,
    PGI_KEY_EXE_PATH = 17,
    PGI_KEY_CONTAINER_ID = 31,
    PGI_KEY_HOST_GROUP = 34,
};

enum ProcessGroupType : int32_t {
    PGI_TYPE_DEFAULT = 0,
    PGI_TYPE_VEMOR = 2,
};
const int PGI_PROCESS_GROUP_TYPE_COUNT = 27;

// The description of the examined process. Every string is borrowed.
struct ProcessGroupIdInput {
    int32_t pid;
    uint64_t hostId;
    const char* exePath;
    const char* workDir;
    char** commandLine;  // NULL-terminated
    char** environment;  // NULL-terminated NAME=value entries; may be NULL
    const char* containerId;  // "" outside a container; must not be NULL
    const char* containerName;  // may be NULL
    const char* containerImageName;  // may be NULL
    uint8_t standalone;
};

// One identifying fact; the value is owned by the result that holds it.
struct ProcessGroupIdItem {
    uint32_t key;
    uint16_t instance;
    char* value;
    uint8_t ignored;
    uint8_t isPath;
};

// The classification of one process. All zero when fresh; the item values are
// freed with processgroupid_freeResult.
struct ProcessGroupIdResult {
    uint64_t configRevision;
    uint64_t hostId;
    uint64_t groupId;
    uint64_t nodeId;
    uint64_t groupInstanceId;
    int32_t processGroupType;
    char groupName[PGI_NAME_SIZE];
    char nodeName[PGI_NAME_SIZE];
    int32_t invalid;
    uint64_t groupIdItemCount;
    ProcessGroupIdItem groupIdItems[PGI_MAX_ITEMS];
    uint64_t nodeIdItemCount;
    ProcessGroupIdItem nodeIdItems[PGI_MAX_ITEMS];
    char hostGroup[PGI_NAME_SIZE];
    uint8_t standalone;
    uint8_t ruleMatched;
    int64_t ruleId;
    uint8_t ruleResult;
    uint8_t shouldInject[PGI_AGENT_TYPE_COUNT];
    int32_t injectionDecision[PGI_AGENT_TYPE_COUNT];
    int64_t injectionDecisionId[PGI_AGENT_TYPE_COUNT];
};

// States of an agent type in the configuration file.
enum ProcessGroupIdAgentTypeState : int32_t {
    PGI_AGENT_TYPE_UNSET = 0,
    PGI_AGENT_TYPE_OFF = 1,
    PGI_AGENT_TYPE_ON = 2,
    PGI_AGENT_TYPE_NOT_GLOBAL = 4,
};

// States of a listed process group.
enum ProcessGroupIdGroupState : int32_t {
    PGI_GROUP_NONE = 0,
    PGI_GROUP_OFF = 1,
    PGI_GROUP_ON = 2,
    PGI_GROUP_DEFAULT = 3,
};

struct ProcessGroupIdGroupIdEntry {
    uint64_t id;
    int32_t state;
};

// The parsed agent process configuration file; all zero after creation. Owns
// its strings and the group-id array (processgroupid_freeSettings).
struct ProcessGroupIdSettings {
    int32_t agentTypeStates[PGI_AGENT_TYPE_COUNT];
    int32_t groupIdCount;
    ProcessGroupIdGroupIdEntry* groupIds;
    uint64_t revision;
    uint64_t hostID;
    uint8_t cmdLineLimit;
    uint8_t disableCopyCmdLine;
    uint8_t removeIdsFromPaths;
    uint8_t tomcatCatalinaBaseInNodeId;
    uint8_t removeContainerIDfromPGI;
    uint8_t addContainerImageNametoPG;
    uint8_t addContainerNameToPGI;
    uint8_t stripVersionFromImageName;
    uint8_t websphereClusterNameInPG;
    uint8_t cassandraClusterNameInPG;
    uint8_t usePreSprint133WeblogicGroupCalc;
    uint8_t addNodejsScriptNameToPGI;
    uint8_t enableTipcoBWGroupCalc;
    uint8_t disableAgentTypeBasedInjection;
    uint8_t stripIdsFromKubernetesNamespace;
    char* javaGroupIdProperties;
    char* javaNodeIdProperties;
    char* tomcatGroupIdProperties;
    char* tomcatNodeIdProperties;
    char* jbossGroupIdProperties;
    char* jbossNodeIdProperties;
    char* glassfishGroupIdProperties;
    char* glassfishNodeIdProperties;
    char* websphereGroupIdProperties;
    char* websphereNodeIdProperties;
    char* groupIdEnvVars;
    char* nodeIdEnvVars;
    char* groupIdEnvVarsTechTypeFilter;
    char* hostGroup;
    char* groupIdRules;
    char* injectionRules;
    char* libraryPath;
};

// The library's providers of file and process facts. readFile reads at most
// *length bytes and sets *length to the count read (SIZE_MAX after a read
// error); false only when the file cannot be opened.
struct ProcessGroupIdHooks {
    bool (*readFile)(const char* path, char* buffer, size_t* length);
    bool (*isExistingFile)(const char* path);
    char** (*getEnviron)();
    char** (*getArgv)();
};

}  // namespace processgroupid
