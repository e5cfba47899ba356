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

// The host's files the classification reads by absolute path, through the
// readFile provider, whatever root the examined process has.
const char* const PGI_HOSTNAME_FILE = "/proc/sys/kernel/hostname";
const char* const PGI_KUBERNETES_NAMESPACE_FILE = "/var/run/secrets/kubernetes.io/serviceaccount/namespace";

// Item keys; the numbers are stored and compared by other deliverables.
enum ProcessGroupIdItemKey : uint32_t {
    PGI_KEY_CATALINA_BASE = 0,
    PGI_KEY_CATALINA_HOME = 1,
    PGI_KEY_WEBSPHERE_CELL_NAME = 2,
    PGI_KEY_GLASSFISH_DOMAIN_NAME = 3,
    PGI_KEY_WEBLOGIC_HOME = 4,
    PGI_KEY_JBOSS_MODE = 5,
    PGI_KEY_JBOSS_HOME = 6,
    PGI_KEY_JAVA_JAR_FILE = 7,
    PGI_KEY_JAVA_MAIN_CLASS = 8,
    PGI_KEY_DUMMY = 9,
    PGI_KEY_EXE_NAME = 10,
    PGI_KEY_WEBSPHERE_NODE_NAME = 11,
    PGI_KEY_WEBSPHERE_SERVER_NAME = 12,
    PGI_KEY_GLASSFISH_INSTANCE_NAME = 13,
    PGI_KEY_WEBLOGIC_NAME = 14,
    PGI_KEY_JBOSS_SERVER_NAME = 15,
    PGI_KEY_JAVA_JAR_PATH = 16,
    PGI_KEY_EXE_PATH = 17,
    PGI_KEY_NODEJS_APP_NAME = 18,
    PGI_KEY_NODEJS_SCRIPT_NAME = 19,
    PGI_KEY_IIS_ROLE_NAME = 20,
    PGI_KEY_IIS_APP_POOL = 21,
    PGI_KEY_APACHE_CONFIG_PATH = 22,
    PGI_KEY_RUBY_SCRIPT_PATH = 23,
    PGI_KEY_RUBY_APP_ROOT_PATH = 24,
    PGI_KEY_VARNISH_INSTANCE_NAME = 25,
    PGI_KEY_VEMOR_CLUSTER_ID = 26,
    PGI_KEY_VEMOR_NODE_ID = 27,
    PGI_KEY_CUSTOM_ENTRY = 28,
    PGI_KEY_CONTAINER_IMAGE_NAME = 29,
    PGI_KEY_CONTAINER_NAME = 30,
    PGI_KEY_CONTAINER_ID = 31,
    PGI_KEY_WEBSPHERE_CLUSTER_NAME = 32,
    PGI_KEY_ENVIRONMENT_ID = 33,
    PGI_KEY_HOST_GROUP = 34,
    PGI_KEY_CLOUD_FOUNDRY_APP_NAME = 35,
    PGI_KEY_CLOUD_FOUNDRY_SPACE_ID = 36,
    PGI_KEY_CLOUD_FOUNDRY_SPACE_NAME = 37,
    PGI_KEY_DOTNET_COMMAND = 38,
    PGI_KEY_ELASTIC_SEARCH_NODE_NAME = 39,
    PGI_KEY_ELASTIC_SEARCH_CLUSTER_NAME = 40,
    PGI_KEY_CLOUD_FOUNDRY_INSTANCE_INDEX = 41,
    PGI_KEY_KUBERNETES_NAMESPACE = 42,
    PGI_KEY_KUBERNETES_CONTAINERNAME = 43,
    PGI_KEY_KUBERNETES_BASEPODNAME = 44,
    PGI_KEY_KUBERNETES_FULLPODNAME = 45,
    PGI_KEY_KUBERNETES_PODUID = 46,
    PGI_KEY_APACHE_SPARK_MASTER_IP_ADDRESS = 47,
    PGI_KEY_COLDFUSION_JVM_CONFIG_FILE = 48,
    PGI_KEY_SERVICE_NAME = 49,
    PGI_KEY_RULE_RESULT = 50,
    PGI_KEY_COMMAND_LINE_ARGS = 51,
    PGI_KEY_CASSANDRA_CLUSTER_NAME = 52,
    PGI_KEY_JAVA_MAIN_MODULE = 53,
    PGI_KEY_DOTNET_COMMAND_PATH = 54,
    PGI_KEY_AWS_ECR_ACCOUNT_ID = 55,
    PGI_KEY_AWS_ECR_REGION = 56,
    PGI_KEY_CONTAINER_IMAGE_VERSION = 57,
    PGI_KEY_WEBLOGIC_CLUSTER_NAME = 58,
    PGI_KEY_WEBLOGIC_DOMAIN_NAME = 59,
    PGI_KEY_AWS_REGION = 60,
    PGI_KEY_AWS_LAMBDA_FUNCTION_NAME = 61,
    PGI_KEY_ASPNETCORE_APPL_PATH = 62,
    PGI_KEY_HYBRIS_CONFIG_DIR = 63,
    PGI_KEY_HYBRIS_DATA_DIR = 64,
    PGI_KEY_HYBRIS_BIN_DIR = 65,
    PGI_KEY_NODEJS_APP_BASE_DIR = 66,
    PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE = 67,
    PGI_KEY_TIPCO_BUSINESSWORKS_PROPERTY_FILE_PATH = 68,
    PGI_KEY_CLOUD_FOUNDRY_APPLICATION_ID = 69,
    PGI_KEY_IIB_BROKER_NAME = 70,
    PGI_KEY_IIB_EXECUTION_GROUP_NAME = 71,
    PGI_KEY_PHP_CLI_SCRIPT_PATH = 72,
    PGI_KEY_PHP_CLI_WORKING_DIR = 73,
    PGI_KEY_GOOGLE_CLOUD_PROJECT = 74,
    PGI_KEY_GAE_SERVICE = 75,
    PGI_KEY_GAE_INSTANCE = 76,
    PGI_KEY_CICS_TOR = 77,
    PGI_KEY_CICS_AOR = 78,
    PGI_KEY_IMS_CONTROL = 79,
    PGI_KEY_IMS_MPR = 80,
    PGI_KEY_IMS_CONNECT = 81,
    PGI_KEY_TIBCO_BUSINESSWORKS_HOME = 82,
    PGI_KEY_TIBCO_BUSINESSWORKS_DOMAIN_NAME = 83,
    PGI_KEY_TIBCO_BUSINESSWORKS_APP_SPACE_NAME = 84,
    PGI_KEY_TIBCO_BUSINESSWORKS_APP_NODE_NAME = 85,
};

enum ProcessGroupType : int32_t {
    PGI_TYPE_DEFAULT = 0,
    PGI_TYPE_JAVA = 1,
    PGI_TYPE_VEMOR = 2,
    PGI_TYPE_TOMCAT = 3,
    PGI_TYPE_WEBSPHERE_AS = 4,
    PGI_TYPE_GLASSFISH = 5,
    PGI_TYPE_WEBLOGIC = 6,
    PGI_TYPE_JBOSS = 7,
    PGI_TYPE_APACHE = 8,
    PGI_TYPE_IIS = 9,
    PGI_TYPE_NODEJS = 10,
    PGI_TYPE_RUBY = 11,
    PGI_TYPE_RUBY_WEBSERVER = 12,
    PGI_TYPE_PHP_FPM = 13,
    PGI_TYPE_VARNISH = 14,
    PGI_TYPE_NGINX = 15,
    PGI_TYPE_DOTNET = 16,
    PGI_TYPE_COLDFUSION = 17,
    PGI_TYPE_GO = 18,
    PGI_TYPE_IIB = 19,
    PGI_TYPE_PHP_CLI = 20,
    PGI_TYPE_CICS_TOR = 21,
    PGI_TYPE_CICS_AOR = 22,
    PGI_TYPE_IMS_CONTROL = 23,
    PGI_TYPE_IMS_MPR = 24,
    PGI_TYPE_IMS_CONNECT = 25,
    PGI_TYPE_PHP_CGI = 26,
};
const int PGI_PROCESS_GROUP_TYPE_COUNT = 27;

// The description of the examined process. Every string is borrowed.
struct ProcessGroupIdInput {
    int32_t pid;
    uint64_t hostId;
    const char* exePath;
    const char* workDir;
    char** commandLine;              // NULL-terminated
    char** environment;              // NULL-terminated NAME=value entries; may be NULL
    const char* containerId;         // "" outside a container; must not be NULL
    const char* containerName;       // may be NULL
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
