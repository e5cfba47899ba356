// Readers of the application servers' own configuration files: WebLogic's
// config.xml, WebSphere's server.xml, and the YAML files of Elasticsearch and
// Cassandra with the search for them.
#include <fcntl.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "processgroupid/Detectors.h"
#include "processgroupid/JavaDetection.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

// ------------------------------------------------------------ WebLogic

struct WeblogicWalk {
    // May be null; then no server matches and only the domain name can be filled in.
    const char* serverName;
    WeblogicDomainFacts* facts;
    // Number of elements open at the moment. The start handler reads it before counting up and the
    // end handler after counting down, so an element sees the same number in both: 0 for the root,
    // 1 for its children, 2 for theirs.
    int depth;
    bool inServer;
    // Set when a server's name element closes and reset when the next server opens, so a cluster
    // element counts only if it follows the name inside the matching server.
    bool serverMatches;
    char text[PGI_NAME_SIZE];
    size_t textLength;
    bool collecting;
    // True once the root has turned out to be "domain". Otherwise both element handlers only keep
    // the depth, and the facts stay empty for another kind of XML file.
    bool valid;
};

// Empties the buffer as well as opening it, since one buffer serves each collected element in turn
// and would otherwise keep the previous text.
void startText(WeblogicWalk* walk) {
    walk->collecting = true;
    walk->textLength = 0;
    walk->text[0] = '\0';
}

// Picks by depth and name the elements whose text is wanted. A name directly below the domain has
// depth 1 and is the domain's own; a name below a server has depth 2 and is the server's.
void onWeblogicStart(void* user, const char* name, const char**) {
    WeblogicWalk* walk = static_cast<WeblogicWalk*>(user);
    int depth = walk->depth++;
    if (depth == 0) {
        walk->valid = std::strcmp(name, "domain") == 0;
        return;
    }
    if (!walk->valid) return;
    if (depth == 1) {
        if (std::strcmp(name, "name") == 0) startText(walk);
        if (std::strcmp(name, "server") == 0) {
            walk->inServer = true;
            walk->serverMatches = false;
        }
    } else if (depth == 2 && walk->inServer) {
        // Without the check of inServer above, the name of some other child of the domain could be
        // taken for a server's name.
        if (std::strcmp(name, "name") == 0 || (std::strcmp(name, "cluster") == 0 && walk->serverMatches)) {
            startText(walk);
        }
    }
}

void onWeblogicEnd(void* user, const char* name) {
    WeblogicWalk* walk = static_cast<WeblogicWalk*>(user);
    int depth = --walk->depth;
    if (!walk->valid) return;
    // The first end tag after startText closes the collection; depth and name of the closing
    // element then tell where the trimmed text goes.
    if (walk->collecting) {
        walk->collecting = false;
        const char* text = pgiutil_trim(walk->text);
        if (depth == 1 && std::strcmp(name, "name") == 0) {
            pgiutil_copyString(walk->facts->domainName, text, PGI_NAME_SIZE);
        } else if (depth == 2 && std::strcmp(name, "name") == 0) {
            // The comparison is exact, including case. Its result holds for the rest of this
            // server element.
            walk->serverMatches = walk->serverName != nullptr && std::strcmp(text, walk->serverName) == 0;
        } else if (depth == 2 && std::strcmp(name, "cluster") == 0) {
            pgiutil_copyString(walk->facts->clusterName, text, PGI_NAME_SIZE);
        }
    }
    if (depth == 1 && std::strcmp(name, "server") == 0) walk->inServer = false;
}

// Appends rather than assigns, because the parser may hand over one element's text in several
// calls. The text is taken by its length, not up to a terminator.
void onWeblogicText(void* user, const char* text, int length) {
    WeblogicWalk* walk = static_cast<WeblogicWalk*>(user);
    if (!walk->collecting || length <= 0) return;
    // textLength stays at most PGI_NAME_SIZE - 1, so this subtraction cannot wrap. Once the buffer
    // is full, room is 0 and further text is dropped.
    size_t room = PGI_NAME_SIZE - 1 - walk->textLength;
    size_t take = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
    std::memcpy(walk->text + walk->textLength, text, take);
    walk->textLength += take;
    walk->text[walk->textLength] = '\0';
}

// ----------------------------------------------------------- WebSphere

struct WebsphereSearch {
    char* output;
    size_t size;
    // Set by the first "process:Server" element, whether or not it has a clusterName, so later
    // ones cannot supply the name instead.
    bool done;
};

void onWebsphereStart(void* user, const char* name, const char** attributes) {
    WebsphereSearch* search = static_cast<WebsphereSearch*>(user);
    if (search->done || std::strcmp(name, "process:Server") != 0) return;
    search->done = true;
    // Names and values alternate in the array and a null name ends it, hence the step of 2 and the
    // value at i + 1.
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], "clusterName") == 0) {
            pgiutil_copyString(search->output, attributes[i + 1],
                               search->size < PGI_NAME_SIZE ? search->size : PGI_NAME_SIZE);
            return;
        }
    }
}

// The cluster name is an attribute, so the end and text handlers that the parse call takes have
// nothing to do.
void ignoreEnd(void*, const char*) {}
void ignoreText(void*, const char*, int) {}

// ---------------------------------------------------------------- YAML

const size_t YAML_KEY_SIZE = 65;

// The whole file, NUL-terminated; NULL (logged) when it cannot be read.
char* readServerConfigFile(const char* path, size_t* length) {
    uint64_t size = 0;
    const int fd = pgiutil_openRegularFile(path, &size);
    // A failed open and a file above the limit share one message; only the second leaves a
    // descriptor to close.
    if (fd < 0 || size > static_cast<uint64_t>(PGIUTIL_WHOLE_FILE_LIMIT)) {
        processgroupid_log(PGI_LOG_WARNING, "Failed to get size of config file %s", path);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // The extra byte holds the terminator, which also makes an empty file a valid empty string.
    char* content = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (content == nullptr) {
        processgroupid_log(PGI_LOG_WARNING, "Failed to alloc to read config file %s", path);
        ::close(fd);
        return nullptr;
    }
    ssize_t n = pgiutil_readFully(fd, content, static_cast<size_t>(size));
    ::close(fd);
    if (n < 0) {
        processgroupid_log(PGI_LOG_WARNING, "Failed to read config file %s", path);
        std::free(content);
        return nullptr;
    }
    // Terminated at the count really read, which may be below the size seen when the file was
    // opened.
    content[n] = '\0';
    *length = static_cast<size_t>(n);
    // Ownership passes to the caller, who must free the buffer.
    return content;
}

// ------------------------------------------------ Elasticsearch search

const char* appArg(const JavaCommandLine* commandLine, const char* prefix) {
    return pgiutil_findArgWithPrefix(commandLine->appArgs, prefix);
}
const char* serverJvmArg(const JavaCommandLine* commandLine, const char* prefix) {
    return pgiutil_findArgWithPrefix(commandLine->jvmArgs, prefix);
}

// Writes the joined path to output before testing it. After a failed search output therefore holds
// the last candidate tried, and only a true result gives it meaning.
bool existsJoined(const ProcessGroupIdContext* context, const char* path, char* output, size_t size) {
    pgiutil_joinPath(path, context->input->workDir, output, size);
    return processgroupid_existsUnderRoot(context, output);
}

}  // namespace

// True means that the file exists, not that anything was found in it: the result of the parse is
// not looked at. The facts are zeroed first, so callers must test the fields for being empty.
bool processgroupid_readWeblogicConfig(const char* path, const char* serverName, WeblogicDomainFacts* facts) {
    std::memset(facts, 0, sizeof *facts);
    if (!pgiutil_isExistingFile(path)) {
        processgroupid_log(PGI_LOG_DEBUG, "Could not find weblogic config file: '%s'", path);
        return false;
    }
    processgroupid_log(PGI_LOG_DEBUG, "Parsing weblogic config file: '%s'", path);
    // The zeroed start matters: depth 0 makes the first element count as the root, and collecting
    // must be off until a wanted element opens.
    WeblogicWalk walk{};
    walk.serverName = serverName;
    walk.facts = facts;
    processgroupid_parseXmlFile(path, onWeblogicStart, onWeblogicEnd, onWeblogicText, &walk);
    return true;
}

// Output is emptied before the parse, so an empty string stands for an unreadable file, a missing
// element and a missing attribute alike. The buffer needs room for at least one byte.
void processgroupid_readWebsphereClusterName(const char* path, char* output, size_t size) {
    output[0] = '\0';
    WebsphereSearch search{output, size, false};
    processgroupid_parseXmlFile(path, onWebsphereStart, ignoreEnd, ignoreText, &search);
}

// Scans tokens instead of building a document and returns the first scalar value the selector
// accepts, as a copy the caller must free; null when none is accepted or the file fails. With
// "cluster:" and an indented "name: x", keys become "cluster" and "name" at depths 1 and 2, and x
// is offered as selector("cluster", "name"). A flat "cluster.name: x" is offered as
// selector("cluster.name", nullptr).
char* processgroupid_parseYamlConfig(const char* path, PgiYamlSelector selector) {
    size_t length = 0;
    char* content = readServerConfigFile(path, &length);
    if (content == nullptr) return nullptr;
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        processgroupid_log(PGI_LOG_WARNING, "Failed to initialize parser");
        std::free(content);
        return nullptr;
    }
    // The parser reads straight from content and keeps no copy, so content may be freed only after
    // the parser is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(content), length);
    // The latest key at each of the two outer levels. Deeper keys are not kept, and their values
    // are not offered to the selector.
    char keys[2][YAML_KEY_SIZE] = {"", ""};
    int depth = 0;  // open collections
    enum { OTHER, KEY, VALUE } expecting = OTHER;
    char* found = nullptr;
    bool done = false;
    while (!done && found == nullptr) {
        yaml_token_t token;
        // A scan error ends the search with null, even if later lines would have matched. No token
        // was produced, so none is deleted.
        if (yaml_parser_scan(&parser, &token) == 0) {
            processgroupid_log(PGI_LOG_WARNING, "Unexpected token in config file: %i", static_cast<int>(parser.error));
            break;
        }
        switch (token.type) {
            case YAML_STREAM_END_TOKEN:
                // A flag, because break here leaves only the switch, and the token must still be
                // deleted below.
                done = true;
                break;
            case YAML_BLOCK_MAPPING_START_TOKEN:
            case YAML_BLOCK_SEQUENCE_START_TOKEN:
            case YAML_FLOW_MAPPING_START_TOKEN:
            case YAML_FLOW_SEQUENCE_START_TOKEN:
                ++depth;
                // A new collection starts without a key, so that one from an earlier collection at
                // this level cannot be paired with its values.
                if (depth <= 2) keys[depth - 1][0] = '\0';
                expecting = OTHER;
                break;
            case YAML_BLOCK_END_TOKEN:
            case YAML_FLOW_MAPPING_END_TOKEN:
            case YAML_FLOW_SEQUENCE_END_TOKEN:
                if (depth > 0) --depth;
                expecting = OTHER;
                break;
            case YAML_KEY_TOKEN:
                expecting = KEY;
                break;
            case YAML_VALUE_TOKEN:
                expecting = VALUE;
                break;
            case YAML_SCALAR_TOKEN: {
                const char* text = reinterpret_cast<const char*>(token.data.scalar.value);
                if (expecting == KEY && depth >= 1 && depth <= 2) {
                    pgiutil_copyString(keys[depth - 1], text, YAML_KEY_SIZE);
                } else if (expecting == VALUE && depth >= 1 && depth <= 2 &&
                           selector(keys[0], depth == 2 ? keys[1] : nullptr)) {
                    // Copied because the scalar's memory goes with the token when that is deleted
                    // at the end of this round.
                    found = strdup(text);
                }
                expecting = OTHER;
                break;
            }
            default:
                // A sequence entry mark arrives here, so in a list written below a key the items
                // are not mistaken for the key's value.
                expecting = OTHER;
                break;
        }
        yaml_token_delete(&token);
    }
    yaml_parser_delete(&parser);
    std::free(content);
    return found;
}

void processgroupid_expandReferences(const ProcessGroupIdContext* context, const char* value, char* output,
                                     size_t size) {
    // Whatever the caller's buffer, the result has at most 1023 characters. Size must be at least
    // 1, or the subtraction in append wraps.
    if (size > 1024) size = 1024;
    size_t used = 0;
    auto append = [&](const char* text, size_t length) {
        // Cuts the piece to the room left and keeps one byte for the terminator, so later pieces
        // add nothing once the output is full.
        size_t take = length < size - 1 - used ? length : size - 1 - used;
        std::memcpy(output + used, text, take);
        used += take;
    };
    const char* p = value;
    // Replaces references in one pass; inserted text is not scanned again. With X unset,
    // "a-${X:b}-c" becomes "a-b-c": "a-" is copied, the lookup of X fails, the fallback "b" is
    // added and p moves behind the brace. With X set to q it becomes "a-q-c", and an unset "${X}"
    // without fallback vanishes.
    while (*p != '\0') {
        const char* reference = std::strstr(p, "${");
        const char* close = reference != nullptr ? std::strchr(reference + 2, '}') : nullptr;
        // Without an opening or a closing mark the rest is plain text, so an unfinished "${" is
        // kept as written.
        if (close == nullptr) {
            append(p, std::strlen(p));
            break;
        }
        append(p, static_cast<size_t>(reference - p));
        // The name ends at the first colon or brace. A closing brace is known to exist, so this
        // stops there at the latest.
        const char* nameEnd = reference + 2 + std::strcspn(reference + 2, ":}");
        const char* fallback = *nameEnd == ':' ? nameEnd + 1 : nullptr;
        char name[256];
        size_t nameLength = static_cast<size_t>(nameEnd - reference - 2);
        // The copy takes a buffer size, hence the length plus 1. Names longer than 255 characters
        // are cut.
        pgiutil_copyString(name, reference + 2, nameLength + 1 < sizeof name ? nameLength + 1 : sizeof name);
        const char* replacement = pgiutil_getEnvValue(context->input->environment, name);
        if (replacement != nullptr) {
            append(replacement, std::strlen(replacement));
        } else if (fallback != nullptr) {
            append(fallback, static_cast<size_t>(close - fallback));
        }
        p = close + 1;
    }
    output[used] = '\0';
}

// Tries candidates from the most to the least explicit and stops at the first that exists: the
// named file itself, then inside the configuration directory the named file and the two standard
// names, and last the default file, by itself and inside the directory.
bool processgroupid_findElasticConfig(const ProcessGroupIdContext* context, const JavaCommandLine* commandLine,
                                      char* output, size_t size) {
    const char* configName = serverJvmArg(commandLine, "-Des.config=");
    if (configName == nullptr) configName = appArg(commandLine, "--config=");
    // First taken relative to the working directory; if nothing is there, the same name is tried
    // again below the configuration directory.
    if (configName != nullptr && existsJoined(context, configName, output, size)) return true;
    const char* directory = nullptr;
    const struct {
        bool jvm;
        const char* prefix;
    } DIRECTORY_OPTIONS[] = {
        {false, "--path.conf="},           {false, "-Epath.conf="},
        {true, "-Des.path.conf="},         {false, "-Des.path.conf="},
        {false, "--default.path.conf="},   {false, "-Edefault.path.conf="},
        {true, "-Des.default.path.conf="}, {false, "-Des.default.path.conf="},
    };
    // The table's order is the precedence: plain path.conf forms come before the default ones. The
    // flag tells whether the prefix is looked up among the JVM or the application arguments.
    for (const auto& option : DIRECTORY_OPTIONS) {
        directory = option.jvm ? serverJvmArg(commandLine, option.prefix) : appArg(commandLine, option.prefix);
        if (directory != nullptr) break;
    }
    char home[PGIUTIL_PATH_SIZE];
    // The home directory counts only when no option names the configuration directory. The buffer
    // is declared outside this block because directory points into it afterwards.
    if (directory == nullptr) {
        const char* homeDirectory = appArg(commandLine, "--path.home=");
        if (homeDirectory == nullptr) homeDirectory = appArg(commandLine, "-Epath.home=");
        if (homeDirectory == nullptr) homeDirectory = serverJvmArg(commandLine, "-Des.path.home=");
        if (homeDirectory == nullptr) homeDirectory = serverJvmArg(commandLine, "-Des.default.path.home=");
        if (homeDirectory == nullptr) return false;
        std::snprintf(home, sizeof home, "%s/config", homeDirectory);
        directory = home;
    }
    char joined[PGIUTIL_PATH_SIZE];
    pgiutil_joinPath(directory, context->input->workDir, joined, sizeof joined);
    processgroupid_log(PGI_LOG_DEBUG, "Elasticsearch config path: %s", joined);
    const char* defaultConfig = serverJvmArg(commandLine, "-Des.default.config=");
    if (defaultConfig == nullptr) defaultConfig = appArg(commandLine, "--default.config=");
    // Room for two full paths plus a separator and a file name.
    char candidate[2 * PGIUTIL_PATH_SIZE + 32];
    if (configName != nullptr) {
        std::snprintf(candidate, sizeof candidate, "%s/%s", joined, configName);
        if (existsJoined(context, candidate, output, size)) return true;
    }
    for (const char* file : {"/elasticsearch.yml", "/elasticsearch.json"}) {
        std::snprintf(candidate, sizeof candidate, "%s%s", joined, file);
        if (existsJoined(context, candidate, output, size)) return true;
    }
    if (defaultConfig != nullptr) {
        if (existsJoined(context, defaultConfig, output, size)) return true;
        std::snprintf(candidate, sizeof candidate, "%s/%s", joined, defaultConfig);
        if (existsJoined(context, candidate, output, size)) return true;
    }
    return false;
}

// A named file wins over the class path, and the class path over the two fixed locations.
bool processgroupid_findCassandraConfig(const ProcessGroupIdContext* context, const JavaCommandLine* commandLine,
                                        char* output, size_t size) {
    const char* named = serverJvmArg(commandLine, "-Dcassandra.config=");
    if (named != nullptr) {
        if (std::strncmp(named, "file://", 7) == 0) {
            named += 7;
        } else if (std::strncmp(named, "file:", 5) == 0) {
            named += 5;
        }
        pgiutil_joinPath(named, context->input->workDir, output, size);
        // Unlike the candidates below, the named file is reported without checking that it exists.
        return true;
    }
    char candidate[2 * PGIUTIL_PATH_SIZE + 32];
    for (const char* p = commandLine->classPath; p != nullptr && *p != '\0';) {
        const char* colon = std::strchr(p, ':');
        size_t length = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
        char entry[PGIUTIL_PATH_SIZE];
        pgiutil_copyString(entry, p, length + 1 < sizeof entry ? length + 1 : sizeof entry);
        // Moved on before the continue below, which would otherwise repeat the same entry forever.
        // Null after the last entry ends the loop.
        p = colon != nullptr ? colon + 1 : nullptr;
        // Only directories can hold the file as such, so jar entries are passed over along with
        // empty ones.
        if (entry[0] == '\0' || pgiutil_endsWithIgnoreCase(entry, ".jar")) continue;
        pgiutil_dropTrailingSlash(entry);
        std::snprintf(candidate, sizeof candidate, "%s/cassandra.yaml", entry);
        if (existsJoined(context, candidate, output, size)) return true;
    }
    for (const char* file : {"/etc/cassandra/cassandra.yaml", "/etc/dse/cassandra/cassandra.yaml"}) {
        if (processgroupid_existsUnderRoot(context, file)) {
            pgiutil_copyString(output, file, size);
            return true;
        }
    }
    return false;
}

}  // namespace processgroupid
