// The detectors of the classification sequence for native servers and
// runtimes: Apache httpd, IIS, the integration bus, nginx, Go, Ruby, PHP,
// Varnish and .NET. Each looks at the executable's name first and reads files
// only for a candidate.
#include <expat.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/Detectors.h"
#include "processgroupid/ExecutableProbes.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

const char* baseNameOf(const ProcessGroupIdContext* context) { return pgiutil_baseName(context->input->exePath); }
char* const* argumentsOf(const ProcessGroupIdContext* context) { return context->input->commandLine; }

// The executable as this process sees it.
void executableUnderRoot(const ProcessGroupIdContext* context, char* output, size_t size) {
    processgroupid_pathUnderRoot(context, context->input->exePath, output, size);
}

// --------------------------------------------------------------- Apache

void findApacheConfigFile(const ProcessGroupIdContext* context, char* output, size_t size) {
    // Takes the file from the -f argument, else from the Oracle environment, else from the text
    // built into the executable. Output stays empty when none of them gives a name. The executable
    // is read through the process's root, hence the buffer larger than a plain path.
    char executable[PGIUTIL_PATH_SIZE + 100];
    executableUnderRoot(context, executable, sizeof executable);
    char file[PGIUTIL_PATH_SIZE] = "";
    char* const* environment = context->input->environment;
    const char* named = processgroupid_argumentAfter(argumentsOf(context), "-f");
    const char* oracleConfig = pgiutil_getEnvValue(environment, "COMPONENT_CONFIG_PATH");
    if (named != nullptr) {
        pgiutil_copyString(file, named, sizeof file);
    } else if (pgiutil_getEnvValue(environment, "ORACLE_INSTANCE") != nullptr && oracleConfig != nullptr) {
        // Needs both variables: ORACLE_INSTANCE only has to be present, while the other supplies
        // the directory.
        std::snprintf(file, sizeof file, "%s/httpd.conf", oracleConfig);
    } else {
        // Not found: file stays empty, which ends the search below.
        static_cast<void>(
            pgiutil_scanFile(executable, "SERVER_CONFIG_FILE=\"", file, sizeof file, pgiutil_extractQuoted));
    }
    output[0] = '\0';
    if (file[0] == '\0') return;
    char full[PGIUTIL_PATH_SIZE];
    if (pgiutil_isAbsolutePath(file)) {
        pgiutil_copyString(full, file, sizeof full);
    } else {
        // A relative file needs the server root: the -d argument first, then the one built into
        // the executable. With "/etc/httpd" and "conf/httpd.conf" the result is
        // "/etc/httpd/conf/httpd.conf"; with an empty root it is "/conf/httpd.conf".
        char root[PGIUTIL_PATH_SIZE] = "";
        const char* serverRoot = processgroupid_argumentAfter(argumentsOf(context), "-d");
        if (serverRoot != nullptr) {
            pgiutil_copyString(root, serverRoot, sizeof root);
        } else {
            // Not found: the file is taken as relative to the root directory.
            static_cast<void>(pgiutil_scanFile(executable, "HTTPD_ROOT=\"", root, sizeof root, pgiutil_extractQuoted));
        }
        std::snprintf(full, sizeof full, "%s/%s", root, file);
    }
    pgiutil_resolveOrCleanPath(context->rootPrefix, "/", full, output, size, true);
}

// ----------------------------------------------------------------- IIS

bool isGuid(const char* text) {
    // The length test comes first so that the loop's fixed indexes stay inside the text. Braces
    // around the value would make it 38 characters long and fail here.
    if (std::strlen(text) != 36) return false;
    for (int i = 0; i < 36; ++i) {
        // These positions give groups of 8, 4, 4, 4 and 12 hexadecimal digits in either case.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

struct IisSiteSearch {
    char roleName[PGI_NAME_SIZE];
    bool found;
};

// Takes the part of a site's name before "_IN_" as the role name. In "Shop_IN_0" the marker is at
// index 4, so 4 characters are copied and the role is "Shop". Sites without the marker are passed
// over, and the first one with it decides.
void onIisElement(void* user, const char* name, const char** attributes) {
    IisSiteSearch* search = static_cast<IisSiteSearch*>(user);
    if (search->found || std::strcmp(name, "site") != 0) return;
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], "name") != 0) continue;
        const char* marker = std::strstr(attributes[i + 1], "_IN_");
        if (marker == nullptr) continue;
        size_t length = static_cast<size_t>(marker - attributes[i + 1]);
        // The size includes the terminator, hence the length plus 1, limited to the field's size.
        pgiutil_copyString(search->roleName, attributes[i + 1],
                           length + 1 < PGI_NAME_SIZE ? length + 1 : PGI_NAME_SIZE);
        search->found = true;
        return;
    }
}

// The role name sits in an attribute, so end tags and text are ignored.
void onIisEnd(void*, const char*) {}
void onIisText(void*, const char*, int) {}

// ----------------------------------------------------------- Ruby / PHP

bool isExistingFile(const ProcessGroupIdContext* context, const char* path) {
    return processgroupid_existsUnderRoot(context, path);
}

// The script the interpreter runs, resolved; false when there is none.
bool findRubyScript(const ProcessGroupIdContext* context, char* output, size_t size) {
    // Walks the options as the interpreter would until the first plain argument, then looks for
    // that file. For "ruby -I lib app.rb" it steps over -I together with lib and takes app.rb.
    char* const* arguments = argumentsOf(context);
    const char* script = nullptr;
    bool search = false;
    for (size_t i = 1; arguments[i] != nullptr; ++i) {
        const char* a = arguments[i];
        // Options whose value is the next argument; the value must be skipped or it would be taken
        // for the script. A value joined to its option, as in "-Ilib", is dropped with it further
        // down.
        static const char* const WITH_VALUE[] = {"-C", "-E", "-I", "-X", "-r", "--encoding"};
        bool takesValue = false;
        for (const char* option : WITH_VALUE) takesValue = takesValue || std::strcmp(a, option) == 0;
        if (takesValue) {
            if (arguments[i + 1] == nullptr) break;
            ++i;
            continue;
        }
        // With these the interpreter runs code from the command line or only prints information,
        // so there is no script file.
        if (std::strcmp(a, "-e") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "--copyright") == 0 ||
            std::strcmp(a, "--version") == 0) {
            return false;
        }
        // Asks for the script to be searched in the directory lists; the script's name itself
        // still follows.
        if (std::strcmp(a, "-S") == 0) {
            search = true;
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            // Whatever follows "--" is the script, even if it begins with a dash. It is null when
            // nothing follows, which the test after the loop catches.
            script = arguments[i + 1];
            break;
        }
        if (a[0] == '-') continue;
        script = a;
        break;
    }
    if (script == nullptr) return false;
    char candidate[2 * PGIUTIL_PATH_SIZE];
    bool found = false;
    if (search) {
        // RUBYPATH is searched before PATH. A hit stops the inner loop and keeps the second list
        // from being entered, so candidate still holds the path that was found. A variable that is
        // not set gives a null list, which is skipped.
        const char* lists[] = {pgiutil_getEnvValue(context->input->environment, "RUBYPATH"),
                               pgiutil_getEnvValue(context->input->environment, "PATH")};
        for (const char* list : lists) {
            for (const char* p = list; p != nullptr && !found;) {
                const char* colon = std::strchr(p, ':');
                size_t length = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
                char directory[PGIUTIL_PATH_SIZE];
                pgiutil_copyString(directory, p, length + 1 < sizeof directory ? length + 1 : sizeof directory);
                char joined[PGIUTIL_PATH_SIZE];
                pgiutil_joinPath(directory, context->input->workDir, joined, sizeof joined);
                std::snprintf(candidate, sizeof candidate, "%s/%s", joined, script);
                found = isExistingFile(context, candidate);
                p = colon != nullptr ? colon + 1 : nullptr;
            }
        }
    }
    // Reached without -S, and also when the search found nothing: the script is then taken
    // relative to the working directory.
    if (!found) {
        pgiutil_joinPath(script, context->input->workDir, candidate, sizeof candidate);
        if (!isExistingFile(context, candidate)) return false;
    }
    pgiutil_resolveOrCleanPath(context->rootPrefix, "/", candidate, output, size, true);
    return true;
}

// Returns a pointer into the arguments, not a copy, or null when no script is named.
const char* findPhpScript(char* const* arguments) {
    if (arguments[1] == nullptr) return nullptr;
    // A plain first argument is the script at once. An empty one goes to the loop, which ends with
    // null.
    if (arguments[1][0] != '-' && arguments[1][0] != '\0') return arguments[1];
    for (size_t i = 1; arguments[i] != nullptr; ++i) {
        const char* a = arguments[i];
        // The value of these options is skipped, so "php -d a=1 x.php" gives x.php. An option
        // without its value ends the search.
        if (std::strcmp(a, "-c") == 0 || std::strcmp(a, "-d") == 0 || std::strcmp(a, "-z") == 0) {
            if (arguments[i + 1] == nullptr) return nullptr;
            ++i;
            continue;
        }
        bool exempt = std::strncmp(a, "-H", 2) == 0 || std::strncmp(a, "-e", 2) == 0 || std::strncmp(a, "-f", 2) == 0;
        // The argument is looked up inside the list, so "-r" or a lone "-" means that no script
        // follows. Options not in it, such as "-q" or "-f", are passed over and the next plain
        // argument is returned.
        if (a[0] == '\0' || (!exempt && std::strstr("-a-i-l-m-r-B-R-F-E-S-t-s-w", a) != nullptr)) return nullptr;
        if (a[0] != '-') return a;
    }
    return nullptr;
}

// "php" followed later by word, in the base name.
bool phpFollowedBy(const char* name, const char* word) {
    // The search for word starts behind "php", so "php7.4-fpm" matches while "fpm-php" does not.
    const char* php = std::strstr(name, "php");
    return php != nullptr && std::strstr(php + 3, word) != nullptr;
}

// The left text must equal an argument's base name; the right one tells which options are read for
// the application's root. Three launcher names stand for the one server passenger.
const char* const RUBY_SERVERS[][2] = {
    {"thin", "thin"},
    {"puma", "puma"},
    {"unicorn", "unicorn"},
    {"rack-preloader.rb", "passenger"},
    {"passenger-spawn-server", "passenger"},
    {"rack-loader", "passenger"},
};

}  // namespace

// Groups by the configuration file's path and names the group after the directory that holds it.
// For "/srv/shop/conf/httpd.conf" the first cut leaves "/srv/shop/conf"; as "conf" tells nothing,
// a second cut leaves "/srv/shop" and the name is "shop". The process counts as Apache even when
// no configuration file was found.
bool processgroupid_detectApache(ProcessGroupIdContext* context) {
    const char* name = baseNameOf(context);
    if (!pgiutil_startsWithIgnoreCase(name, "apache2") && !pgiutil_startsWithIgnoreCase(name, "httpd")) return false;
    char* file = static_cast<char*>(std::malloc(PGIUTIL_PATH_SIZE));
    // Nothing has been written to the context yet, so false leaves it unchanged.
    if (file == nullptr) return false;
    findApacheConfigFile(context, file, PGIUTIL_PATH_SIZE);
    // Must come before the cuts, which shorten this same buffer.
    processgroupid_addGroupIdItem(context, PGI_KEY_APACHE_CONFIG_PATH, file, true, false);
    context->result->processGroupType = PGI_TYPE_APACHE;
    pgiutil_cutAtLastSlash(file);
    const char* directoryName = pgiutil_baseName(file);
    if (strcasecmp(directoryName, "config") == 0 || strcasecmp(directoryName, "conf") == 0) {
        pgiutil_cutAtLastSlash(file);
    }
    processgroupid_appendGroupName(context, false, "Apache Web Server");
    processgroupid_appendGroupName(context, true, pgiutil_baseName(file));
    std::free(file);
    return true;
}

// A pool with a readable name identifies the group by itself. When the name is a GUID, the role
// name from the configuration file given with -h is used instead. Without an -ap argument the
// process is not claimed.
bool processgroupid_detectIis(ProcessGroupIdContext* context) {
    if (strcasecmp(baseNameOf(context), "w3wp.exe") != 0) return false;
    const char* pool = processgroupid_argumentAfter(argumentsOf(context), "-ap");
    if (pool == nullptr) return false;
    if (isGuid(pool)) {
        // Zeroed, so found stays false when there is no -h argument or the file has no suitable
        // site.
        IisSiteSearch search{};
        const char* configFile = processgroupid_argumentAfter(argumentsOf(context), "-h");
        if (configFile != nullptr) processgroupid_parseXmlFile(configFile, onIisElement, onIisEnd, onIisText, &search);
        if (search.found) {
            processgroupid_addGroupIdItem(context, PGI_KEY_IIS_ROLE_NAME, search.roleName, false, false);
            processgroupid_appendGroupName(context, false, "IIS");
            processgroupid_appendGroupName(context, false, search.roleName);
        } else {
            // A fixed value in place of the GUID, so processes with such pools and no role name
            // share one group value.
            processgroupid_addGroupIdItem(context, PGI_KEY_DUMMY, "IIS-no-id", false, false);
            processgroupid_appendGroupName(context, false, "IIS");
        }
    } else {
        processgroupid_addGroupIdItem(context, PGI_KEY_IIS_APP_POOL, pool, false, false);
        processgroupid_appendGroupName(context, false, "IIS app pool");
        processgroupid_appendGroupName(context, false, pool);
    }
    context->result->processGroupType = PGI_TYPE_IIS;
    return true;
}

bool processgroupid_detectIntegrationBus(ProcessGroupIdContext* context) {
    char* const* arguments = argumentsOf(context);
    if (std::strcmp(baseNameOf(context), "DataFlowEngine") != 0) return false;
    // Tested in order, so the checks stop at the terminating null and do not read beyond it. The
    // second argument only has to be present; its value is not used.
    if (arguments[1] == nullptr || arguments[2] == nullptr || arguments[3] == nullptr) return false;
    processgroupid_appendGroupName(context, false, "IIB");
    processgroupid_addGroupIdItem(context, PGI_KEY_IIB_EXECUTION_GROUP_NAME, arguments[3], false, false);
    processgroupid_appendGroupName(context, false, arguments[3]);
    // The broker goes into the node's identity and the execution group into the group's, so equal
    // execution groups of two brokers differ only by node.
    processgroupid_addNodeIdItem(context, PGI_KEY_IIB_BROKER_NAME, arguments[1], false, false);
    processgroupid_appendNodeName(context, false, arguments[1]);
    context->result->processGroupType = PGI_TYPE_IIB;
    return true;
}

namespace {

// Shared by the nginx and Go detectors, which differ only in probe and type. The context is
// changed only after the probe has accepted the file, so a refusal leaves it as it was.
bool detectByProbe(ProcessGroupIdContext* context, bool (*probe)(const char*), int32_t type) {
    char executable[PGIUTIL_PATH_SIZE + 100];
    executableUnderRoot(context, executable, sizeof executable);
    if (!probe(executable)) return false;
    context->executableIdentity = true;
    processgroupid_addExecutableItems(context, true);
    context->result->processGroupType = type;
    return true;
}

}  // namespace

// The base name is not tested here; the decision is left to the probe of the executable.
bool processgroupid_detectNginx(ProcessGroupIdContext* context) {
    return detectByProbe(context, processgroupid_isNginxExecutable, PGI_TYPE_NGINX);
}

bool processgroupid_detectGo(ProcessGroupIdContext* context) {
    return detectByProbe(context, processgroupid_isGoExecutable, PGI_TYPE_GO);
}

// Separates known application servers, identified by their root or configuration path, from plain
// scripts, identified by the script's path.
bool processgroupid_detectRuby(ProcessGroupIdContext* context) {
    const char* name = baseNameOf(context);
    if (std::strncmp(name, "ruby", 4) != 0 && std::strncmp(name, ".ruby.bin", 9) != 0) return false;
    char* const* arguments = argumentsOf(context);
    const char* server = nullptr;
    size_t serverIndex = 0;
    // The first argument whose base name is in the table decides, so "ruby /usr/bin/puma" is
    // recognised from the full path. The index is kept because a root may follow directly behind
    // it.
    for (size_t i = 1; arguments[i] != nullptr && server == nullptr; ++i) {
        const char* argumentName = pgiutil_baseName(arguments[i]);
        for (const auto& row : RUBY_SERVERS) {
            if (std::strcmp(argumentName, row[0]) == 0) {
                server = row[1];
                serverIndex = i;
                break;
            }
        }
    }
    char* path = static_cast<char*>(std::malloc(PGIUTIL_PATH_SIZE));
    if (path == nullptr) return false;
    if (server != nullptr) {
        const char* root = nullptr;
        bool unicorn = std::strcmp(server, "unicorn") == 0;
        bool puma = std::strcmp(server, "puma") == 0;
        // Each server has its own spelling of the option, with -c for thin and unicorn but -C for
        // puma. Passenger has none here and ends up with the working directory.
        if (std::strcmp(server, "thin") == 0) root = processgroupid_argumentAfter(arguments, "-c");
        if (unicorn) {
            root = processgroupid_argumentAfter(arguments, "-c");
            if (root == nullptr) root = processgroupid_argumentAfter(arguments, "--config-file");
        }
        if (puma) {
            root = processgroupid_argumentAfter(arguments, "-C");
            if (root == nullptr) root = processgroupid_argumentAfter(arguments, "--config");
        }
        const char* next = arguments[serverIndex + 1];
        // For unicorn and puma a plain argument right behind the server's name serves as root when
        // no option gave one: "puma config.ru" yields "config.ru".
        if (root == nullptr && (unicorn || puma) && next != nullptr && next[0] != '-') root = next;
        if (root != nullptr) {
            pgiutil_resolveOrCleanPath("/", context->input->workDir, root, path, PGIUTIL_PATH_SIZE, false);
            // A relative root is joined to the working directory and resolved again, which
            // overwrites the result of the first call; that one stands only for absolute roots.
            if (!pgiutil_isAbsolutePath(root)) {
                char joined[PGIUTIL_PATH_SIZE];
                pgiutil_joinPath(root, context->input->workDir, joined, sizeof joined);
                pgiutil_resolveOrCleanPath("/", nullptr, joined, path, PGIUTIL_PATH_SIZE, false);
            }
        } else {
            pgiutil_copyString(path, context->input->workDir, PGIUTIL_PATH_SIZE);
        }
        context->result->processGroupType = PGI_TYPE_RUBY_WEBSERVER;
        processgroupid_appendGroupName(context, true, path);
        processgroupid_addGroupIdItem(context, PGI_KEY_RUBY_APP_ROOT_PATH, path, true, false);
    } else {
        // Without a script the word "ruby" stands in for the path, so it becomes both the group's
        // name and its script value.
        if (!findRubyScript(context, path, PGIUTIL_PATH_SIZE)) pgiutil_copyString(path, "ruby", PGIUTIL_PATH_SIZE);
        context->result->processGroupType = PGI_TYPE_RUBY;
        processgroupid_appendGroupName(context, true, pgiutil_baseName(path));
        processgroupid_addGroupIdItem(context, PGI_KEY_RUBY_SCRIPT_PATH, path, true, false);
    }
    std::free(path);
    return true;
}

bool processgroupid_detectPhp(ProcessGroupIdContext* context) {
    const char* name = baseNameOf(context);
    const char* exePath = context->input->exePath;
    ProcessGroupIdResult* result = context->result;
    // Must be tested before the command line variant: "php7.4-fpm" also begins with "php" and a
    // digit and would otherwise be taken for PHP-CLI.
    if (phpFollowedBy(name, "fpm") || phpFollowedBy(name, "cgi")) {
        bool fpm = phpFollowedBy(name, "fpm");
        processgroupid_appendGroupName(context, false, fpm ? "PHP-FPM" : "PHP-CGI");
        result->processGroupType = fpm ? PGI_TYPE_PHP_FPM : PGI_TYPE_PHP_CGI;
        processgroupid_addGroupIdItem(context, PGI_KEY_EXE_PATH, exePath, true, false);
        return true;
    }
    // Accepts versioned names such as "php8.2" but not "phpunit". The fourth character may be read
    // because the first three have already matched.
    bool cli = std::strcmp(name, "php") == 0 || std::strcmp(name, "php.bin") == 0 ||
               (std::strncmp(name, "php", 3) == 0 && name[3] >= '0' && name[3] <= '9');
    if (!cli) return false;
    processgroupid_addGroupIdItem(context, PGI_KEY_EXE_PATH, exePath, true, false);
    processgroupid_appendGroupName(context, false, "PHP-CLI");
    result->processGroupType = PGI_TYPE_PHP_CLI;
    const char* script = findPhpScript(argumentsOf(context));
    processgroupid_addGroupIdItem(context, PGI_KEY_PHP_CLI_SCRIPT_PATH, script, true, false);
    // The working directory enters only the node's identity, so one script started from two
    // directories keeps the same group values.
    processgroupid_addNodeIdItem(context, PGI_KEY_PHP_CLI_WORKING_DIR, context->input->workDir, true, false);
    return true;
}

bool processgroupid_detectVarnish(ProcessGroupIdContext* context) {
    const char* name = baseNameOf(context);
    if (!pgiutil_startsWithIgnoreCase(name, "varnishd")) return false;
    processgroupid_addGroupIdItem(context, PGI_KEY_EXE_NAME, name, true, false);
    context->result->processGroupType = PGI_TYPE_VARNISH;
    processgroupid_appendGroupName(context, false, "Varnish Cache");
    const char* instance = processgroupid_argumentAfter(argumentsOf(context), "-n");
    // An instance name too long for the buffer below is left out altogether, and the generic
    // identity stands.
    if (instance != nullptr && std::strlen(instance) < PGIUTIL_PATH_SIZE) {
        processgroupid_addGroupIdItem(context, PGI_KEY_VARNISH_INSTANCE_NAME, instance, false, false);
        char copy[PGIUTIL_PATH_SIZE];
        pgiutil_copyString(copy, instance, sizeof copy);
        // The slash is dropped so that the base name is not empty: "/srv/cache1/" is shown as
        // "cache1". The identity item above keeps the argument as given.
        if (copy[0] == '/') pgiutil_dropTrailingSlash(copy);
        processgroupid_appendGroupName(context, true, pgiutil_baseName(copy));
    }
    return true;
}

// Claims the process on the name alone; the command only refines the result. The command's file
// name goes into the group's identity and its full path into the node's, so one assembly in two
// directories gives one group value and two node values.
bool processgroupid_detectDotNet(ProcessGroupIdContext* context) {
    if (std::strcmp(baseNameOf(context), "dotnet") != 0) return false;
    char* const* arguments = argumentsOf(context);
    context->result->processGroupType = PGI_TYPE_DOTNET;
    // The fallback when the loop finds only options or "exec": for "dotnet --info" the command is
    // "--info", while "dotnet exec app.dll" gives "app.dll".
    const char* command = arguments[1];
    for (size_t i = 1; arguments[i] != nullptr; ++i) {
        if (strcasecmp(arguments[i], "exec") != 0 && arguments[i][0] != '-') {
            command = arguments[i];
            break;
        }
    }
    // Still true, since the type is already set; the process just gets no command items. A failed
    // allocation below ends the same way.
    if (command == nullptr) return true;
    char* path = static_cast<char*>(std::malloc(PGIUTIL_PATH_SIZE));
    if (path == nullptr) return true;
    processgroupid_resolveUnderRoot(context, command, path, PGIUTIL_PATH_SIZE);
    // Points into path, so the buffer may be freed only after the last use of both.
    const char* name = pgiutil_baseName(path);
    processgroupid_appendGroupName(context, true, name);
    processgroupid_addGroupIdItem(context, PGI_KEY_DOTNET_COMMAND, name, true, false);
    processgroupid_addNodeIdItem(context, PGI_KEY_DOTNET_COMMAND_PATH, path, true, false);
    std::free(path);
    return true;
}

}  // namespace processgroupid
