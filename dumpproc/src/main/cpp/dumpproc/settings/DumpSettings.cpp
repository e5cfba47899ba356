/*
 * Fills a DumpSettings record by walking constant tables whose rows pair a configuration key with
 * a pointer to the member it sets, so a further key of a known kind needs a row and no new code.
 * The three readers differ in which tables they walk. Each starts from a fresh record, whose
 * member initialisers serve as the defaults, and returns it by value. No result is kept here
 * between calls.
 */
#include "dumpproc/settings/DumpSettings.h"

#include <cstdlib>

#include "processgroupid/AgentProcessConfiguration.h"

namespace dumpproc {

namespace {

const char SETTINGS_DUMP_SECTION[] = "[vemordumpproc]";
const char GENERAL_SECTION[] = "[general]";

// Carries its own section, unlike the rows of the other tables, because these switches are spread
// over two sections.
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
        // The field's present value goes in as the default, so whatever the caller stored there
        // beforehand holds when the key is not set.
        settings.*row.field = processgroupid::processgroupid_readConfigBool(row.section, row.key, settings.*row.field);
    }
}

// A text key of "[general]"; when it is absent the field stays empty.
struct TextRow {
    const char* key;
    std::string DumpSettings::*field;
};

const TextRow TEXT_SETTINGS[] = {
    {"logDir", &DumpSettings::logDir},
    {"supportAlertDir", &DumpSettings::supportAlertDir},
    {"crashReportDir", &DumpSettings::crashReportDir},
};

// "[vemordumpproc]" numbers, base 10; an absent key keeps the default.
struct NumberRow {
    const char* key;
    uint64_t DumpSettings::*field;
};

const NumberRow NUMBER_SETTINGS[] = {
    {"maxParallelInstanceCount", &DumpSettings::maxParallelInstanceCount},
    {"maxTotalInstanceCount", &DumpSettings::maxTotalInstanceCount},
    {"maxRunSeconds", &DumpSettings::maxRunSeconds},
    {"minCoreInputRate", &DumpSettings::minCoreInputRate},
    {"childUserIdBase", &DumpSettings::childUserIdBase},
};

// "[vemordumpproc]" switches whose absence counts: 1 on, 0 off, -1 not set or
// unreadable (two probes tell these apart).
struct ChoiceRow {
    const char* key;
    int DumpSettings::*field;
};

const ChoiceRow CHOICE_SETTINGS[] = {
    {"reduceCoreFile", &DumpSettings::reduceCoreFile},
};

void readLimitRows(DumpSettings& settings) {
    using processgroupid::processgroupid_readConfigBool;
    for (const NumberRow& row : NUMBER_SETTINGS) {
        settings.*row.field = dumpproc_readConfigUnsigned(SETTINGS_DUMP_SECTION, row.key, 10, settings.*row.field);
    }
    for (const ChoiceRow& row : CHOICE_SETTINGS) {
        // The probes differ only in their default. A value that reads as on gives true and true,
        // so 1; off gives false and false, so 0; an absent key returns the defaults false and
        // true, which differ, so -1.
        const bool ifOn = processgroupid_readConfigBool(SETTINGS_DUMP_SECTION, row.key, false);
        const bool ifOff = processgroupid_readConfigBool(SETTINGS_DUMP_SECTION, row.key, true);
        settings.*row.field = ifOn == ifOff ? (ifOn ? 1 : 0) : -1;
    }
}

}  // namespace

// Uses free, not delete, so a ConfigText may only own memory from the malloc family.
void FreeDeleter::operator()(char* text) const { std::free(text); }

ConfigText dumpproc_readConfigString(const char* section, const char* key) {
    const char* path = processgroupid::processgroupid_getAgentProcConfPath();
    // Without a configuration path every key counts as absent, and callers keep their defaults.
    if (path == nullptr || path[0] == '\0') return nullptr;
    return ConfigText(processgroupid::processgroupid_readConfigValue(path, section, 0, key));
}

uint64_t dumpproc_readConfigUnsigned(const char* section, const char* key, int base, uint64_t defaultValue) {
    ConfigText text = dumpproc_readConfigString(section, key);
    if (!text) return defaultValue;
    // A key that is present never yields the default: in base 10 "12abc" reads as 12, and text
    // without digits as 0.
    return std::strtoull(text.get(), nullptr, base);
}

DumpSettings dumpproc_readDumpSwitches(bool forceFlag) {
    DumpSettings settings;
    settings.forceDump = forceFlag;
    readBoolRows(settings, true);
    return settings;
}

DumpSettings dumpproc_readLimits() {
    DumpSettings settings;
    readLimitRows(settings);
    return settings;
}

DumpSettings dumpproc_readSettings(bool forceFlag) {
    DumpSettings settings;
    // Must come before the rows are read, which take it as the default of "forceDump".
    settings.forceDump = forceFlag;
    readBoolRows(settings, false);
    readLimitRows(settings);
    for (const TextRow& row : TEXT_SETTINGS) {
        ConfigText text = dumpproc_readConfigString(GENERAL_SECTION, row.key);
        if (text) settings.*row.field = text.get();
    }
    // The library's own parse, so that both read "cmdLineLimit" alike.
    if (processgroupid::ProcessGroupIdSettings* library = processgroupid::processgroupid_loadSettings()) {
        // Copied out before the library's record is freed; without a record the limit stays false.
        settings.cmdLineLimit = library->cmdLineLimit;
        processgroupid::processgroupid_freeSettings(library);
    }
    return settings;
}

bool dumpproc_shouldReduceCoreFile(const DumpSettings& settings, uint64_t sizeEstimate) {
    if (settings.reduceCoreFile >= 0) return settings.reduceCoreFile == 1;
    // Reached only when the setting is -1. The comparison is strict: an estimate of exactly
    // 1342177280 bytes (1.25 GiB) is not reduced, one byte more is.
    return sizeEstimate > DUMP_REDUCE_THRESHOLD;
}

}  // namespace dumpproc
