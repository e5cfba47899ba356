// The agent process configuration file "vemoragentproc.conf" that the host
// agent writes: where it is found, its parser into ProcessGroupIdSettings and
// single-value reads from it and from "container.conf". The path is computed
// once per process (the first caller should be the only thread); settings
// records are independent of each other.
#pragma once

#include <cstddef>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

const size_t PGI_SETTINGS_FILE_LIMIT = 262144;

// Path of "vemoragentproc.conf", computed on the first call.
const char* processgroupid_getAgentProcConfPath();
// The same search, not cached: the override variable, the agent configuration
// directory, then the directories around the own library.
void processgroupid_findAgentProcConfPath(char* output, size_t size);
// Directory of the loaded object that holds this library's code, "" when it is
// the main program or unknown (cached).
const char* processgroupid_getOwnLibraryDirectory();

// NULL when the file cannot be opened or memory is short.
ProcessGroupIdSettings* processgroupid_loadSettings();
ProcessGroupIdSettings* processgroupid_loadSettingsFromFile(const char* path);
ProcessGroupIdSettings* processgroupid_parseSettings(const char* text);
void processgroupid_freeSettings(ProcessGroupIdSettings* settings);

// A newly allocated (free()) value of the first line of the section that begins
// with key; NULL when there is none or the file cannot be opened.
char* processgroupid_readConfigValue(const char* path, const char* section, char separator, const char* key);
char* processgroupid_readConfigString(const char* path, const char* section, const char* key);
// "on", "true", "1" and "off", "false", "0" from "vemoragentproc.conf";
// anything else gives the default.
bool processgroupid_readConfigBool(const char* section, const char* key, bool defaultValue);

}  // namespace processgroupid
