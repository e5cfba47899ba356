// The technology detectors of the classification sequence and the helpers
// they share. Each detector answers whether it recognised the process and, if
// so, has filled names, items and the process-group type of the context.
// Called only from processgroupid_classify, on its thread.
#pragma once

#include <cstddef>

#include "processgroupid/CalculationContext.h"

namespace processgroupid {

typedef bool (*PgiDetector)(ProcessGroupIdContext* context);

bool processgroupid_detectOsAgent(ProcessGroupIdContext* context);
bool processgroupid_detectApache(ProcessGroupIdContext* context);
bool processgroupid_detectIis(ProcessGroupIdContext* context);
bool processgroupid_detectIntegrationBus(ProcessGroupIdContext* context);
bool processgroupid_detectNginx(ProcessGroupIdContext* context);
bool processgroupid_detectGo(ProcessGroupIdContext* context);
bool processgroupid_vemorJavaApps(ProcessGroupIdContext* context);
bool processgroupid_detectTibco(ProcessGroupIdContext* context);
bool processgroupid_detectColdFusion(ProcessGroupIdContext* context);
bool buildNodeJSIds(ProcessGroupIdContext* context);
bool processgroupid_detectRuby(ProcessGroupIdContext* context);
bool processgroupid_detectPhp(ProcessGroupIdContext* context);
bool processgroupid_detectVarnish(ProcessGroupIdContext* context);
bool processgroupid_detectDotNet(ProcessGroupIdContext* context);
// The embedded-Tomcat fallback: a catalina.jar near the executable or the
// working directory makes its base directory the group.
bool processgroupid_getEmbeddedTomcatBasedir(ProcessGroupIdContext* context, bool normalise, const char* prefix);
bool processgroupid_detectEmbeddedTomcat(ProcessGroupIdContext* context);

// EXE_NAME and EXE_PATH items; hashed (and the name in groupName) only with
// the executable's identity.
void processgroupid_addExecutableItems(ProcessGroupIdContext* context, bool executableIdentity);
// CUSTOM_ENTRY items from ","-separated lists of names looked up with lookup;
// each found value replaces, then extends, groupName or nodeName. mask, when
// given, filters the group list by position (see the environment lists).
typedef const char* (*PgiNamedValueLookup)(const ProcessGroupIdContext* context, const char* name, char* buffer,
                                           size_t size);
void processgroupid_addNamedValueEntries(ProcessGroupIdContext* context, const char* groupNames, const char* nodeNames,
                                         PgiNamedValueLookup lookup, bool* mask, size_t maskSize);
// Custom items from property lists through the context's property lookup.
void processgroupid_addCustomEntries(ProcessGroupIdContext* context, const char* groupProperties,
                                     const char* nodeProperties);

// The argument after the first argument equal to option; NULL when none.
const char* processgroupid_argumentAfter(char* const* arguments, const char* option);
// The examined process's own path of a file as this process sees it.
void processgroupid_pathUnderRoot(const ProcessGroupIdContext* context, const char* path, char* output, size_t size);
// Whether the file exists for the examined process (the isExistingFile provider).
bool processgroupid_existsUnderRoot(const ProcessGroupIdContext* context, const char* path);
// path joined to the working directory and resolved under the root prefix
// with links followed (a lexical cleanup when that fails).
void processgroupid_resolveUnderRoot(const ProcessGroupIdContext* context, const char* path, char* output, size_t size);
// Cuts a pod name's "-" and 5 letters or digits; false when it has none.
bool processgroupid_cutPodSuffix(char* pod);

}  // namespace processgroupid
