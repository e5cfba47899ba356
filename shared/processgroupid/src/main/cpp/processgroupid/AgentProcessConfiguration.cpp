/*
 * Finds the agent's configuration file, turns its text into a heap-allocated settings record, and
 * reads single values from such files. The path search tries the override variable, the
 * configuration directory and then two places derived from the directory of this library; its
 * result is cached for the process. The parser walks the text line by line, remembers the current
 * section and hands each line to that section's function, which writes into the shared record.
 * Tables of keys drive both the parsing and the freeing of the general settings. Single-value
 * reads scan a file directly and build no record.
 */
#include "processgroupid/AgentProcessConfiguration.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/RawSystemCalls.h"
#include "util/ConfigDirectory.h"
#include "util/TrustedFile.h"

namespace processgroupid {

namespace {

const char* const FILE_NAME = "vemoragentproc.conf";
const char* const OVERRIDE_VARIABLE = "ZELUM_PA_CONFIG_PATH";
// Size of the path buffers here. findOwnObject gets only a bare pointer and assumes this much room
// behind it.
const size_t PATH_LIMIT = 4096;

// ------------------------------------------------------------------ the path

int findOwnObject(struct dl_phdr_info* info, size_t, void* data) {
    char* directory = static_cast<char*>(data);
    uintptr_t code = reinterpret_cast<uintptr_t>(&findOwnObject);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // Header addresses are relative to the load base: with a base of 0x7000 and a p_vaddr of
        // 0x200 the segment starts at 0x7200.
        uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (code >= start && code <= start + header.p_memsz) {
            pgiutil_copyString(directory, info->dlpi_name, PATH_LIMIT);
            // A name without a slash has no directory part, so the result becomes empty and the
            // callers skip the search around the library.
            if (!pgiutil_cutAtLastSlash(directory)) directory[0] = '\0';
            return 1;
        }
    }
    return 0;
}

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

// A file found beside the installation counts only where no user but root
// or this one could have put it (a home directly in /tmp has another user's
// folder above it).
bool isTrusted(const char* path) {
    // The answer is a reason in words; an empty one means the file is accepted.
    const std::string why = util::file::whyUntrustedWithin(path, {});
    if (why.empty()) return true;
    processgroupid_log(PGI_LOG_WARNING, "Ignoring \"%s\": %s", path, why.c_str());
    return false;
}

}  // namespace

const char* processgroupid_getOwnLibraryDirectory() {
    static char directory[PATH_LIMIT];
    // The search runs as the initialiser of this static, so it happens on the first call only.
    // Later calls return the same buffer, which callers must not free.
    static const bool found = [] {
        directory[0] = '\0';
        dl_iterate_phdr(findOwnObject, directory);
        return true;
    }();
    (void)found;
    return directory;
}

// Writes one path to output, which may name a file that does not exist; opening it then fails in
// the loader. A place that is refused does not end the search, the next one is still tried.
void processgroupid_findAgentProcConfPath(char* output, size_t size) {
    const char* overridden = pgiutil_getEnvValue(processgroupid_getHooks()->getEnviron(), OVERRIDE_VARIABLE);
    // An empty override counts as unset. Any other value is taken as it stands, so a wrong path is
    // not replaced by the search below.
    if (overridden != nullptr && overridden[0] != '\0') {
        pgiutil_copyString(output, overridden, size);
        return;
    }
    std::snprintf(output, size, "%s/%s", util::getAgentConfigDirectory(), FILE_NAME);
    if (exists(output)) {
        if (isTrusted(output)) return;
        // No file is read from an untrusted place: an empty path opens nothing.
        output[0] = '\0';
    }
    char directory[PATH_LIMIT];
    pgiutil_copyString(directory, processgroupid_getOwnLibraryDirectory(), sizeof directory);
    // Without a library directory, output stays as set above: the missing file's path in the
    // configuration directory, or empty if the file there was refused.
    if (directory[0] == '\0') return;
    // The extra 64 bytes hold "/conf/", the file name and the terminator, so even a parent that
    // fills its buffer is not cut short.
    char candidate[PATH_LIMIT + 64];
    char parent[PATH_LIMIT];
    pgiutil_copyString(parent, directory, sizeof parent);
    pgiutil_cutAtLastSlash(parent);
    std::snprintf(candidate, sizeof candidate, "%s/conf/%s", parent, FILE_NAME);
    if (exists(candidate) && isTrusted(candidate)) {
        pgiutil_copyString(output, candidate, size);
        return;
    }
    // Goes two levels further up than the candidate before: for a library in /a/b/c/d that one was
    // /a/b/c/conf, this one is /a/conf.
    for (int i = 0; i < 3; ++i) pgiutil_cutAtLastSlash(directory);
    std::snprintf(output, size, "%s/conf/%s", directory, FILE_NAME);
    if (exists(output) && !isTrusted(output)) output[0] = '\0';
}

const char* processgroupid_getAgentProcConfPath() {
    static char path[PATH_LIMIT];
    // Computed once, so a change of the override variable after the first call has no effect.
    static const bool found = [] {
        processgroupid_findAgentProcConfPath(path, sizeof path);
        return true;
    }();
    (void)found;
    return path;
}

// --------------------------------------------------------------- the parser

namespace {

// NO_SECTION holds before the first header and after an unknown one; lines read in that state are
// ignored.
enum Section { NO_SECTION, AGENT_TYPE, GROUP_IDS, GENERAL, SPECIALIZED_AGENT };

struct SectionName {
    const char* header;
    Section section;
};

// Matched as prefixes without the closing bracket: "[generalX]" is general too.
const SectionName SECTIONS[] = {
    {"[agentType", AGENT_TYPE},
    {"[groupIDs", GROUP_IDS},
    {"[general", GENERAL},
    {"[SpecializedAgent", SPECIALIZED_AGENT},
};

enum ValueKind { DECIMAL, HEXADECIMAL, FLAG, STRING };

// Ties a key in the file to a field of the settings record. The kind decides how the field's
// memory is written, so it must fit the field's type: uint64_t for DECIMAL and HEXADECIMAL,
// uint8_t for FLAG, an owned char* for STRING.
struct GeneralKey {
    const char* name;
    ValueKind kind;
    size_t offset;
};

// The field name is also the key text, so renaming a field in the record changes which key the
// file must contain.
#define PGI_KEY(name, kind) \
    { #name, kind, offsetof(ProcessGroupIdSettings, name) }

// Tried in this order; the first key that is a prefix of the line wins, so a
// longer key must come before any key that is its prefix.
const GeneralKey GENERAL_KEYS[] = {
    PGI_KEY(revision, DECIMAL),
    PGI_KEY(hostID, HEXADECIMAL),
    PGI_KEY(cmdLineLimit, FLAG),
    PGI_KEY(disableCopyCmdLine, FLAG),
    PGI_KEY(removeIdsFromPaths, FLAG),
    PGI_KEY(tomcatCatalinaBaseInNodeId, FLAG),
    PGI_KEY(removeContainerIDfromPGI, FLAG),
    PGI_KEY(addContainerImageNametoPG, FLAG),
    PGI_KEY(addContainerNameToPGI, FLAG),
    PGI_KEY(stripVersionFromImageName, FLAG),
    PGI_KEY(websphereClusterNameInPG, FLAG),
    PGI_KEY(cassandraClusterNameInPG, FLAG),
    PGI_KEY(usePreSprint133WeblogicGroupCalc, FLAG),
    PGI_KEY(enableTipcoBWGroupCalc, FLAG),
    PGI_KEY(addNodejsScriptNameToPGI, FLAG),
    PGI_KEY(disableAgentTypeBasedInjection, FLAG),
    PGI_KEY(stripIdsFromKubernetesNamespace, FLAG),
    PGI_KEY(javaGroupIdProperties, STRING),
    PGI_KEY(javaNodeIdProperties, STRING),
    PGI_KEY(tomcatGroupIdProperties, STRING),
    PGI_KEY(tomcatNodeIdProperties, STRING),
    PGI_KEY(jbossGroupIdProperties, STRING),
    PGI_KEY(jbossNodeIdProperties, STRING),
    PGI_KEY(glassfishGroupIdProperties, STRING),
    PGI_KEY(glassfishNodeIdProperties, STRING),
    PGI_KEY(websphereGroupIdProperties, STRING),
    PGI_KEY(websphereNodeIdProperties, STRING),
    PGI_KEY(groupIdEnvVarsTechTypeFilter, STRING),
    PGI_KEY(groupIdEnvVars, STRING),
    PGI_KEY(nodeIdEnvVars, STRING),
    PGI_KEY(hostGroup, STRING),
    PGI_KEY(groupIdRules, STRING),
    PGI_KEY(injectionRules, STRING),
};

#undef PGI_KEY

const char* const LIBRARY_PATH_KEYS[] = {"libraryPath32", "libraryPath64", "libraryPathMusl64"};

// The text one character after a name at the start of the line ("" when the
// line ends before).
const char* valueAfter(const char* line, size_t nameLength) {
    // For "hostID 1f" and a length of 6 this points at "1f". The skipped character is not
    // examined.
    size_t length = std::strlen(line);
    return length > nameLength ? line + nameLength + 1 : line + length;
}

// Values are compared with case, unlike the keys: "On" is unset.
int32_t stateOfAgentType(const char* value) {
    if (std::strcmp(value, "on") == 0) return PGI_AGENT_TYPE_ON;
    if (std::strcmp(value, "off") == 0) return PGI_AGENT_TYPE_OFF;
    if (std::strcmp(value, "not-global") == 0) return PGI_AGENT_TYPE_NOT_GLOBAL;
    return PGI_AGENT_TYPE_UNSET;
}

int32_t stateOfGroup(const char* value) {
    if (std::strcmp(value, "on") == 0) return PGI_GROUP_ON;
    if (std::strcmp(value, "off") == 0) return PGI_GROUP_OFF;
    if (std::strcmp(value, "default") == 0) return PGI_GROUP_DEFAULT;
    return PGI_GROUP_NONE;
}

// Gives -1 for anything else, the terminating zero included, which is what ends the digit loop in
// parseGroupIdLine.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void parseAgentTypeLine(ProcessGroupIdSettings* settings, const char* line) {
    for (int type = 0; type < PGI_AGENT_TYPE_COUNT; ++type) {
        const char* name = processgroupid_getAgentTypeName(type);
        // The loop goes on after a match, as one type name may begin another. With names "ab" and
        // "abc", the line "abc on" leaves " on" for the first, which is no known state and changes
        // nothing.
        if (!pgiutil_startsWithIgnoreCase(line, name)) continue;
        int32_t state = stateOfAgentType(valueAfter(line, std::strlen(name)));
        if (state != PGI_AGENT_TYPE_UNSET) settings->agentTypeStates[type] = state;
    }
}

// Reads a line such as "0x1f on" as id 31 with the state on. Entries are appended in file order
// and duplicates are kept.
void parseGroupIdLine(ProcessGroupIdSettings* settings, const char* line) {
    const char* digits = line;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    uint64_t id = 0;
    const char* end = digits;
    // Each digit shifts the id by four bits, so beyond 16 digits only the last 16 remain.
    for (; hexValue(*end) >= 0; ++end) id = (id << 4) | static_cast<uint64_t>(hexValue(*end));
    // No digits at all, or an id of zero, drops the line.
    if (end == digits || id == 0) return;
    void* grown = std::realloc(settings->groupIds,
                               (static_cast<size_t>(settings->groupIdCount) + 1) * sizeof(ProcessGroupIdGroupIdEntry));
    // A failed realloc leaves the old array valid, so only this entry is lost.
    if (grown == nullptr) return;
    settings->groupIds = static_cast<ProcessGroupIdGroupIdEntry*>(grown);
    ProcessGroupIdGroupIdEntry& entry = settings->groupIds[settings->groupIdCount++];
    entry.id = id;
    // The character that ended the digits is skipped as the separator; the check keeps end + 1
    // inside the string.
    entry.state = *end != '\0' ? stateOfGroup(end + 1) : PGI_GROUP_NONE;
}

void parseGeneralLine(ProcessGroupIdSettings* settings, const char* line) {
    // Shows why the table order matters: were groupIdEnvVars tried first,
    // "groupIdEnvVarsTechTypeFilter x" would set it to "echTypeFilter x".
    for (const GeneralKey& key : GENERAL_KEYS) {
        size_t nameLength = std::strlen(key.name);
        if (!pgiutil_startsWithIgnoreCase(line, key.name)) continue;
        const char* value = valueAfter(line, nameLength);
        char* field = reinterpret_cast<char*>(settings) + key.offset;
        switch (key.kind) {
            case DECIMAL:
                *reinterpret_cast<uint64_t*>(field) = std::strtoull(value, nullptr, 10);
                break;
            case HEXADECIMAL:
                *reinterpret_cast<uint64_t*>(field) = std::strtoull(value, nullptr, 16);
                break;
            // Only an exact "on" sets the flag; any other text clears it, even after an earlier
            // line had set it.
            case FLAG:
                *reinterpret_cast<uint8_t*>(field) = std::strcmp(value, "on") == 0 ? 1 : 0;
                break;
            case STRING: {
                char* copy = strdup(value);
                // The old string is freed only once the copy exists, so a repeated key replaces
                // the value and a failed copy keeps the previous one.
                if (copy != nullptr) {
                    char** slot = reinterpret_cast<char**>(field);
                    std::free(*slot);
                    *slot = copy;
                }
                break;
            }
        }
        return;
    }
}

void parseSpecializedAgentLine(ProcessGroupIdSettings* settings, const char* line) {
    // The first path found in the file wins, whichever of the three keys it came with.
    if (settings->libraryPath != nullptr) return;
    for (const char* name : LIBRARY_PATH_KEYS) {
        if (!pgiutil_startsWithIgnoreCase(line, name)) continue;
        const char* value = valueAfter(line, std::strlen(name));
        while (*value != '\0' && (static_cast<unsigned char>(*value) <= 0x20 || *value == '"')) ++value;
        settings->libraryPath = strdup(value);
        // Keeps the directory only. For libraryPath64 "/a/b/x.so" the opening quote was skipped
        // above, and the closing one goes with the file name, leaving /a/b.
        if (settings->libraryPath != nullptr) pgiutil_cutAtLastSlash(settings->libraryPath);
        return;
    }
}

Section sectionOf(const char* line) {
    for (const SectionName& name : SECTIONS) {
        if (pgiutil_startsWithIgnoreCase(line, name.header)) return name.section;
    }
    return NO_SECTION;
}

}  // namespace

// The caller owns the result and releases it with processgroupid_freeSettings. Lines that are not
// understood are skipped, so text without a usable line still gives a zeroed record, not NULL.
ProcessGroupIdSettings* processgroupid_parseSettings(const char* text) {
    if (text == nullptr) {
        processgroupid_log(PGI_LOG_SEVERE, "Got null group id config");
        return nullptr;
    }
    ProcessGroupIdSettings* settings =
        static_cast<ProcessGroupIdSettings*>(std::calloc(1, sizeof(ProcessGroupIdSettings)));
    if (settings == nullptr) {
        processgroupid_log(PGI_LOG_SEVERE, "Failed to alloc group id settings");
        return nullptr;
    }
    Section section = NO_SECTION;
    const char* cursor = text;
    while (*cursor != '\0') {
        const char* newline = std::strchr(cursor, '\n');
        size_t length = newline != nullptr ? static_cast<size_t>(newline - cursor) : std::strlen(cursor);
        char* line = strndup(cursor, length);
        // When memory runs out here, the lines parsed so far are still returned.
        if (line == nullptr) break;
        while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= 0x20) line[--length] = '\0';
        // A header must start in the first column. Other lines need a space after trimming, so
        // "hostGroup " without a value is skipped and does not clear an earlier one.
        if (line[0] == '[') {
            section = sectionOf(line);
        } else if (std::strchr(line, ' ') != nullptr) {
            switch (section) {
                case AGENT_TYPE:
                    parseAgentTypeLine(settings, line);
                    break;
                case GROUP_IDS:
                    parseGroupIdLine(settings, line);
                    break;
                case GENERAL:
                    parseGeneralLine(settings, line);
                    break;
                case SPECIALIZED_AGENT:
                    parseSpecializedAgentLine(settings, line);
                    break;
                case NO_SECTION:
                    break;
            }
        }
        std::free(line);
        if (newline == nullptr) break;
        cursor = newline + 1;
    }
    return settings;
}

void processgroupid_freeSettings(ProcessGroupIdSettings* settings) {
    if (settings == nullptr) return;
    // Walks the same table as the parser, so a new STRING key is freed without a change here.
    // Fields never set are null, which free accepts.
    for (const GeneralKey& key : GENERAL_KEYS) {
        if (key.kind == STRING) std::free(*reinterpret_cast<char**>(reinterpret_cast<char*>(settings) + key.offset));
    }
    std::free(settings->libraryPath);
    std::free(settings->groupIds);
    std::free(settings);
}

ProcessGroupIdSettings* processgroupid_loadSettingsFromFile(const char* path) {
    int fd = raw::open(path, O_RDONLY);
    if (fd < 0) {
        // raw::open returns the negated error number instead of setting errno.
        int error = -fd;
        processgroupid_log(error == ENOENT ? PGI_LOG_DEBUG : PGI_LOG_WARNING, "Could not open \"%s\", error %i", path,
                           error);
        return nullptr;
    }
    // One zeroed byte more than is read at most keeps the text terminated.
    char* text = static_cast<char*>(std::calloc(1, PGI_SETTINGS_FILE_LIMIT + 1));
    if (text == nullptr) {
        raw::close(fd);
        return nullptr;
    }
    ssize_t n = pgiutil_readFully(fd, text, PGI_SETTINGS_FILE_LIMIT);
    raw::close(fd);
    // A failed read is parsed as empty text and gives a zeroed record; NULL is left for a failed
    // open or allocation.
    if (n < 0) text[0] = '\0';
    ProcessGroupIdSettings* settings = processgroupid_parseSettings(text);
    std::free(text);
    return settings;
}

ProcessGroupIdSettings* processgroupid_loadSettings() {
    return processgroupid_loadSettingsFromFile(processgroupid_getAgentProcConfPath());
}

// ------------------------------------------------------------ single values

char* processgroupid_readConfigValue(const char* path, const char* section, char separator, const char* key) {
    if (path == nullptr || key == nullptr) return nullptr;
    std::FILE* file = pgiutil_openRegularStream(path);
    if (file == nullptr) return nullptr;
    char* line = static_cast<char*>(std::malloc(PGI_SETTINGS_FILE_LIMIT));
    char* result = nullptr;
    // Without a section name the whole file is searched, and lines starting with a bracket are
    // then compared with the key like any other.
    bool inSection = section == nullptr;
    // The position is checked before each line, so reading stops once it has passed the limit. The
    // null test also covers a failed malloc.
    while (line != nullptr && ::ftello(file) <= PGIUTIL_WHOLE_FILE_LIMIT &&
           std::fgets(line, static_cast<int>(PGI_SETTINGS_FILE_LIMIT), file) != nullptr) {
        if (section != nullptr && line[0] == '[') {
            inSection = pgiutil_startsWithIgnoreCase(line, section);
            continue;
        }
        if (!inSection || !pgiutil_startsWithIgnoreCase(line, key)) continue;
        // A key that goes on is another key ("maxUsePerUser" is no "maxUse").
        const unsigned char next = static_cast<unsigned char>(line[std::strlen(key)]);
        if (std::isalnum(next) || next == '_' || next == '.' || next == '-') continue;
        char* value = pgiutil_trim(line + std::strlen(key));
        // With '=' as the separator, "maxUse = 5" gives "5"; with '\0' nothing is skipped and the
        // result is "= 5".
        if (separator != '\0' && value[0] == separator) value = pgiutil_trim(value + 1);
        size_t length = std::strlen(value);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
            value[length - 1] = '\0';
            ++value;
        }
        // value points into the line buffer freed below, so the caller gets a copy of its own.
        result = strdup(value);
        break;
    }
    std::free(line);
    std::fclose(file);
    return result;
}

char* processgroupid_readConfigString(const char* path, const char* section, const char* key) {
    return processgroupid_readConfigValue(path, section, '\0', key);
}

bool processgroupid_readConfigBool(const char* section, const char* key, bool defaultValue) {
    char* value = processgroupid_readConfigString(processgroupid_getAgentProcConfPath(), section, key);
    if (value == nullptr) return defaultValue;
    // Starts from the default, so a value that is neither list's word, such as "ON", leaves it in
    // place.
    bool result = defaultValue;
    if (std::strcmp(value, "on") == 0 || std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0) {
        result = true;
    } else if (std::strcmp(value, "off") == 0 || std::strcmp(value, "false") == 0 || std::strcmp(value, "0") == 0) {
        result = false;
    }
    std::free(value);
    return result;
}

}  // namespace processgroupid
