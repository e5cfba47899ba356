#include "dumpproc/settings/DumpSettings.h"

#include <cstdlib>

#include "processgroupid/AgentProcessConfiguration.h"

namespace dumpproc {

namespace {

const char SETTINGS_DUMP_SECTION[] = "[vemordumpproc]";
const char GENERAL_SECTION[] = "[general]";

struct BoolRow {
    const char* section;
    const char* key;
    bool DumpSettings::*field;
    // One of the dump switches the run reads before anything else.
    bool dumpSwitch;
};

const BoolRow BOOL_SETTINGS[] = {
    {SETTINGS_DUMP_SECTION, "forceDump", &DumpSettings::forceDump, true},
    {SETTINGS_DUMP_SECTION, "preventDump", &DumpSettings::preventDump, true},
    {SETTINGS_DUMP_SECTION, "removeDump", &DumpSettings::removeDump, true},
    {SETTINGS_DUMP_SECTION, "disableDump", &DumpSettings::disableDump, false},
    {GENERAL_SECTION, "noForkBeforePtrace", &DumpSettings::noForkBeforePtrace, false},
};

// The rows (only the dump switches when asked) over their defaults in settings.
void readBoolRows(DumpSettings& settings, bool switchesOnly) {
    for (const BoolRow& row : BOOL_SETTINGS) {
        if (switchesOnly && !row.dumpSwitch) continue;
        settings.*row.field = processgroupid::processgroupid_readConfigBool(row.section, row.key, settings.*row.field);
    }
}

struct TextRow {
    const char* key;
    std::string DumpSettings::*field;
};

const TextRow TEXT_SETTINGS[] = {
    {"logDir", &DumpSettings::logDir},
    {"supportAlertDir", &DumpSettings::supportAlertDir},
    {"crashReportDir", &DumpSettings::crashReportDir},
};

}  // namespace

void FreeDeleter::operator()(char* text) const { std::free(text); }

ConfigText dumpproc_readConfigString(const char* section, const char* key) {
    const char* path = processgroupid::processgroupid_getAgentProcConfPath();
    if (path == nullptr || path[0] == '\0') return nullptr;
    return ConfigText(processgroupid::processgroupid_readConfigValue(path, section, 0, key));
}

uint64_t dumpproc_readConfigUnsigned(const char* section, const char* key, int base, uint64_t defaultValue) {
    ConfigText text = dumpproc_readConfigString(section, key);
    if (!text) return defaultValue;
    return std::strtoull(text.get(), nullptr, base);
}

DumpSettings dumpproc_readDumpSwitches(bool forceFlag) {
    DumpSettings settings;
    settings.forceDump = forceFlag;
    readBoolRows(settings, true);
    return settings;
}

DumpSettings dumpproc_readSettings(bool forceFlag) {
    using processgroupid::processgroupid_readConfigBool;
    DumpSettings settings;
    settings.forceDump = forceFlag;
    readBoolRows(settings, false);
    settings.maxParallelInstanceCount = dumpproc_readConfigUnsigned(SETTINGS_DUMP_SECTION, "maxParallelInstanceCount",
                                                                    10, settings.maxParallelInstanceCount);
    // Two probes tell "on", "off" and "not set or unreadable" apart.
    bool reduceIfOn = processgroupid_readConfigBool(SETTINGS_DUMP_SECTION, "reduceCoreFile", false);
    bool reduceIfOff = processgroupid_readConfigBool(SETTINGS_DUMP_SECTION, "reduceCoreFile", true);
    settings.reduceCoreFile = reduceIfOn == reduceIfOff ? (reduceIfOn ? 1 : 0) : -1;
    for (const TextRow& row : TEXT_SETTINGS) {
        ConfigText text = dumpproc_readConfigString(GENERAL_SECTION, row.key);
        if (text) settings.*row.field = text.get();
    }
    // The library's own parse, so that both read "cmdLineLimit" alike.
    if (processgroupid::ProcessGroupIdSettings* library = processgroupid::processgroupid_loadSettings()) {
        settings.cmdLineLimit = library->cmdLineLimit;
        processgroupid::processgroupid_freeSettings(library);
    }
    return settings;
}

bool dumpproc_shouldReduceCoreFile(const DumpSettings& settings, uint64_t sizeEstimate) {
    if (settings.reduceCoreFile >= 0) return settings.reduceCoreFile == 1;
    return sizeEstimate > DUMP_REDUCE_THRESHOLD;
}

}  // namespace dumpproc
