// The Java start as the Java detector sees it: the parsed command line with
// its launcher wrappers unwrapped, and the readers of the application
// servers' configuration files. Used by the Java, TIBCO and ColdFusion
// detectors of one classification, on its thread.
#pragma once

#include <cstddef>

#include "processgroupid/CalculationContext.h"

namespace processgroupid {

const size_t PGI_JAVA_RELEASE_LIST_SIZE = 4;

// The parsed command line. Texts point into the examined process's arguments
// or into copies on the release list; processgroupid_freeJavaCommandLine frees
// the argument arrays and the copies.
struct JavaCommandLine {
    const char* mainClass;   // NULL for a jar or module start
    const char* jarPath;     // the argument after "-jar"
    const char* jarFile;     // base name of jarPath
    const char* mainModule;  // after "--module" or "-m"
    char** appArgs;          // NULL-terminated
    size_t appArgCount;
    char** jvmArgs;  // NULL-terminated
    size_t jvmArgCount;
    const char* classPath;
    const char* modulePath;
    void* releaseList[PGI_JAVA_RELEASE_LIST_SIZE];
    size_t releaseCount;
};

// Whether the executable is a Java launcher (java, jsvc, gij, javaljs).
bool processgroupid_isJavaExecutable(const ProcessGroupIdContext* context);
// Parses the examined process's command line and unwraps the launchers;
// false (nothing to free) when no jar, module or main class is named.
[[nodiscard]] bool processgroupid_parseJavaCommandLine(const ProcessGroupIdContext* context,
                                                       JavaCommandLine* commandLine);
void processgroupid_freeJavaCommandLine(JavaCommandLine* commandLine);

// Custom items from the javaGroupIdProperties/javaNodeIdProperties lists
// through the context's property lookup.
void processgroupid_addJavaCustomEntries(ProcessGroupIdContext* context);
// The property lookup over "-D" arguments (the context's propertyArguments).
[[nodiscard]] bool processgroupid_lookupJvmProperty(const ProcessGroupIdContext* context, const char* name,
                                                    char* output, size_t size);
// The host of a URL: after "://" and a user part, up to the port; the text
// inside the brackets of an IPv6 literal. false when there is none.
[[nodiscard]] bool processgroupid_hostOfUrl(const char* url, char* output, size_t size);
// Hands a malloc'ed block to the context, which frees it when the
// classification ends; false (the block freed) when no slot is left.
[[nodiscard]] bool processgroupid_keepScratch(ProcessGroupIdContext* context, void* block);

// Given the key path of a scalar (key1 NULL at the top level): whether its
// value is the one wanted.
typedef bool (*PgiYamlSelector)(const char* key0, const char* key1);
// The first scalar value the selector accepts, newly allocated (free()); NULL
// when there is none or the file cannot be read.
char* processgroupid_parseYamlConfig(const char* path, PgiYamlSelector selector);
// Replaces "${name}" and "${name:default}" by the examined process's
// environment variable (or the default) into output (1024 bytes at most).
void processgroupid_expandReferences(const ProcessGroupIdContext* context, const char* value, char* output,
                                     size_t size);

// What a WebLogic domain's config.xml tells about one server.
struct WeblogicDomainFacts {
    char domainName[PGI_NAME_SIZE];
    char clusterName[PGI_NAME_SIZE];
};
// Reads the file (a path this process can open) for the domain name and the
// cluster of serverName; false when the file does not exist.
[[nodiscard]] bool processgroupid_readWeblogicConfig(const char* path, const char* serverName,
                                                     WeblogicDomainFacts* facts);

// The clusterName attribute of the first process:Server element.
void processgroupid_readWebsphereClusterName(const char* path, char* output, size_t size);

// The Elasticsearch and Cassandra configuration files, as the examined
// process sees them; false when none is found.
[[nodiscard]] bool processgroupid_findElasticConfig(const ProcessGroupIdContext* context,
                                                    const JavaCommandLine* commandLine, char* output, size_t size);
[[nodiscard]] bool processgroupid_findCassandraConfig(const ProcessGroupIdContext* context,
                                                      const JavaCommandLine* commandLine, char* output, size_t size);

}  // namespace processgroupid
