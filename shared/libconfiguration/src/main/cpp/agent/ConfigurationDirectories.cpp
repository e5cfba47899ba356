// The agent's installation and storage: the library path and home, the paths
// derived from them, the choice and preparation of the storage directory and
// the per-process-group runtime directory.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <apr_file_info.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "JSONValue.h"
#include "agent/AgentType.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "agent/ProcessCommandLine.h"
#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/BaseException.h"
#include "util/ConfigDirectory.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/StorageFolder.h"
#include "util/TrustedFile.h"
#include "virtualization/paas/aws/Aws.h"

namespace agent {

namespace {

const char* const LIBRARY_DIRECTORY = "agent/lib64";
const char* const LOADER_NAME = "libkestrovaloader";
const char* const AGENT_PATH_MARKER = "-agentpath:";
const char* const DEFAULT_INSTALLER_VERSION = "0.0.0.20000101-000000";
// Serves both as the buffer size in getHomeDirectory and as the limit for a path found on the
// command line, the terminating zero counted in.
const size_t LIBRARY_PATH_BUFFER_SIZE = 4096;
const size_t BINARIES_JSON_LIMIT = 1024 * 1024;

// Both latches belong to the process, not to one Configuration object: exchange(true) hands back
// the old value, so of several threads arriving together just one sees false and prints the
// warning.
std::atomic<bool> nonStandardDeploymentReported(false);
std::atomic<bool> workingFolderFallbackReported(false);
const mode_t PRIVATE_FOLDER_MODE = 0700;

// The bare message of an exception, for a log line.
std::string getExceptionMessageOf(const std::exception& e) {
    // Other exceptions have no bare message to ask for, so their what() text is used.
    const auto* base = dynamic_cast<const util::BaseException*>(&e);
    return base != nullptr ? base->getMessage() : std::string(e.what());
}

// A text of blanks alone becomes empty; without that early return, substr would throw for the npos
// start. For " 1.2\n" the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3
// characters remain: "1.2".
std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

util::String toString(const std::string& text) { return util::String(text); }

// A pool for the temporary work of one call: below the caller's pool when given.
class CallPool {
public:
    // Just one of the two members is filled, which is why get() can choose by testing child_. What
    // is allocated from get() must not be used after this object is gone.
    explicit CallPool(apr_pool_t* parent) {
        if (parent != nullptr) {
            child_.reset(new util::AprSubPool(parent));
        } else {
            root_.reset(new util::AprPool());
        }
    }
    apr_pool_t* get() const { return child_ ? child_->get() : root_->get(); }

private:
    std::unique_ptr<util::AprPool> root_;
    std::unique_ptr<util::AprSubPool> child_;
};

// Anchors the library path search at the library holding this code.
void libraryAnchor() {}

// The entry of "binaries.json" for the type, key and platform.
const JSONValue& binariesJsonEntry(const JSONValue& root, AgentType type, const std::string& key,
                                   const std::string& platform) {
    // Descends one level per name: type, key, platform. A level that is no object or lacks the
    // name turns node into null, and the throw comes before the next round could dereference it.
    // The result refers into the caller's tree, so root has to outlive it.
    const JSONValue* node = &root;
    for (const std::string& name : {std::string(getAgentTypeName(type)), key, platform}) {
        node = node->isObject() ? node->child(name.c_str()) : nullptr;
        if (node == nullptr) {
            throw std::out_of_range(std::string("no entry ") + getAgentTypeName(type) + "/" + key + "/" + platform);
        }
    }
    return *node;
}

// A missing member and one of another type both throw out_of_range, as binariesJsonEntry does, so
// callers handle an incomplete entry in one way. The text returned still belongs to the JSON tree.
const std::string& entryText(const JSONValue& entry, const char* name) {
    const JSONValue* value = entry.isObject() ? entry.child(name) : nullptr;
    if (value == nullptr || !value->isString()) throw std::out_of_range(std::string("no text '") + name + "'");
    return value->asString();
}

}  // namespace

bool Configuration::isLoadableLibrary(const std::string& path) {
    // stat follows links, so a link to a regular file passes. Folders, pipes and devices are
    // turned away before open, which could otherwise wait for the other end of a pipe.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    unsigned char header[4] = {0, 0, 0, 0};
    ssize_t count = ::read(fd, header, sizeof header);
    ::close(fd);
    // A file shorter than four bytes fails on the count. The test covers the ELF magic and nothing
    // beyond it, such as the architecture, so true does not promise that the dynamic linker will
    // accept the file.
    return count == 4 && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}

// Cuts the loader's path out of an option of the form "-agentpath:<path>=<options>". With
// "-agentpath:/opt/k/libkestrovaloader.so=a=1" the head ends before the first '=' after the
// loader's name, and what follows the marker is "/opt/k/libkestrovaloader.so". On failure path
// keeps its old value.
apr_status_t Configuration::findLoaderPathFromCommandLine(const std::string& commandLine, size_t size,
                                                          std::string& path) {
    size_t loader = commandLine.find(LOADER_NAME);
    size_t firstMarker = commandLine.find(AGENT_PATH_MARKER);
    if (commandLine.empty() || firstMarker == std::string::npos || loader == std::string::npos ||
        loader < firstMarker) {
        return APR_EGENERAL;
    }
    // The search for '=' starts at the loader's name, so an '=' in an earlier argument does not
    // cut the text. Without one, the head is the whole text.
    size_t cut = commandLine.find('=', loader);
    std::string head = commandLine.substr(0, cut);
    // Other agents may have options of their own further left, so the last marker in the head is
    // taken rather than the first. It is found in every case, because the check above has shown a
    // marker ahead of the loader's name.
    size_t marker = head.rfind(AGENT_PATH_MARKER);
    std::string candidate = head.substr(marker + std::strlen(AGENT_PATH_MARKER));
    // The added one is for the terminating zero: with a size of 4096, a path of 4095 characters
    // passes and one of 4096 is refused.
    if (candidate.size() + 1 > size) return APR_EGENERAL;
    if (!isLoadableLibrary(candidate)) {
        std::fprintf(stderr, "ERROR: Failed to open Corvaline Kestrova library \"%s\"\n", candidate.c_str());
        return APR_EDSOOPEN;
    }
    path = candidate;
    return APR_SUCCESS;
}

// The base directory wins over the direct library path when both variables are set. A chosen
// variable that leads to no loadable file ends the search with APR_EDSOOPEN; the other one is not
// tried then.
apr_status_t Configuration::findAgentLibraryFromEnvironment(std::string& path) {
    std::string candidate;
    std::string home = util::environment::getPrefixedValue("HOME");
    std::string library = util::environment::getPrefixedValue("AGENTLIBRARY");
    if (!home.empty()) {
        std::fprintf(stderr, "WARNING: Using environment variable %s=%s\n",
                     util::environment::getPrefixedName("HOME").c_str(), home.c_str());
        // A home of "/opt/k" gives "/opt/k/agent/lib64/libkestrova.so".
        candidate = formatText("%s/%s/%skestrova.%s", home.c_str(), LIBRARY_DIRECTORY, "lib", "so");
    } else if (!library.empty()) {
        std::fprintf(stderr, "WARNING: Using environment variable %s=%s\n",
                     util::environment::getPrefixedName("AGENTLIBRARY").c_str(), library.c_str());
        candidate = library;
    } else {
        std::fprintf(stderr, "ERROR: Detection of Corvaline Kestrova library path failed:\n");
        std::fprintf(stderr, "Either set the library path to \"<Corvaline base directory>/%s\"\n", LIBRARY_DIRECTORY);
        std::fprintf(stderr, "or set the environment variable QV_HOME to specify the base directory explicitly\n");
        return APR_NOTFOUND;
    }
    try {
        // The path helpers report failure by throwing, while this method answers with a status, so
        // the exception is converted here.
        candidate = util::Path::join(candidate, util::Path::getCurrentWorkingDirectory());
    } catch (const std::exception&) {
        return APR_EGENERAL;
    }
    if (!isLoadableLibrary(candidate)) {
        std::fprintf(stderr, "ERROR: Failed to open Corvaline Kestrova library \"%s\"\n", candidate.c_str());
        return APR_EDSOOPEN;
    }
    path = candidate;
    return APR_SUCCESS;
}

// Asks four sources in turn and stops at the first that answers: the path known from bootstrap,
// the dynamic linker, the process's command line, the environment. The first two are taken without
// the ELF check; the last two go through isLoadableLibrary.
apr_status_t Configuration::detectAgentLibraryPath(std::string& path) {
    if (BootstrapInfo::isAgentCorePathKnown()) {
        path = BootstrapInfo::getAgentCorePath();
        return APR_SUCCESS;
    }
    Dl_info info;
    // dladdr names the file mapped at the given address. The anchor has internal linkage, so its
    // address lies in the binary this code was linked into, not in another library with a function
    // of the same name.
    if (dladdr(reinterpret_cast<void*>(&libraryAnchor), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0') {
        path = info.dli_fname;
        return APR_SUCCESS;
    }
    char* commandLine = nullptr;
    size_t length = 0;
    bool truncated = false;
    std::string text;
    // Without a command line, the environment is the one place left to look.
    if (readProcessCommandLine(nullptr, &commandLine, &length, &truncated) == APR_SUCCESS && commandLine != nullptr) {
        text.assign(commandLine, length);
    }
    // Runs whether or not the read succeeded; as the pointer starts out null, free has nothing to
    // do when no buffer was handed over.
    std::free(commandLine);
    // If the command line could not be read, text is empty and this call returns APR_EGENERAL,
    // which leads on to the environment.
    if (findLoaderPathFromCommandLine(text, LIBRARY_PATH_BUFFER_SIZE, path) == APR_SUCCESS) return APR_SUCCESS;
    return findAgentLibraryFromEnvironment(path);
}

apr_status_t Configuration::getAgentLibraryPath(apr_pool_t* /*pool*/, char* buffer, size_t size) {
    try {
        std::string path;
        apr_status_t status = detectAgentLibraryPath(path);
        // A failed status leaves by exception and comes back to the caller through the first catch
        // below. Whatever else the path helpers throw is reported as APR_EGENERAL.
        util::AprException::check(status, "agent library path");
        path = util::Path::join(path, util::Path::getCurrentWorkingDirectory());
        // The test for zero keeps size - 1 from wrapping round. With no buffer nothing is copied,
        // and the status still tells whether a path was found.
        if (buffer != nullptr && size > 0) {
            size_t count = std::min(path.size(), size - 1);
            std::memcpy(buffer, path.data(), count);
            buffer[count] = '\0';
        }
        return APR_SUCCESS;
    } catch (const util::AprException& e) {
        return e.getStatus();
    } catch (const std::exception&) {
        return APR_EGENERAL;
    }
}

// The last "/agent/" counts, so a folder of that name above the installation does no harm:
// "/srv/agent/k/agent/lib64/libkestrova.so" gives "/srv/agent/k". Without such a part the home is
// taken three levels up, the depth of the file in home/agent/lib64.
std::string Configuration::deriveHomeFromLibraryPath(const std::string& libraryPath) {
    std::string path = util::Path::normalize(libraryPath);
    size_t agent = path.rfind("/agent/");
    if (agent != std::string::npos) return path.substr(0, agent);
    std::string home = util::Path::getParent(path, 3);
    if (!nonStandardDeploymentReported.exchange(true)) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Non-standard deployment detected - assuming '%s' as home",
                      home.c_str());
    }
    return home;
}

// The environment variable is returned as it stands, with no check that the folder exists. If the
// library path can't be found either, the working folder "." stands in, so callers get a usable
// prefix and no error. The configuration, certificate and state file paths below all build on this
// result.
util::String Configuration::getHomeDirectory(apr_pool_t* pool) {
    std::string home = util::environment::getPrefixedValue("HOME");
    if (!home.empty()) return toString(home);
    char buffer[LIBRARY_PATH_BUFFER_SIZE];
    if (getAgentLibraryPath(pool, buffer, sizeof buffer) != APR_SUCCESS) return util::String(".");
    return toString(deriveHomeFromLibraryPath(buffer));
}

util::String Configuration::getConfigDirectory(apr_pool_t* pool) {
    return toString(getHomeDirectory(pool).toStdString() + "/agent/conf");
}

util::String Configuration::getFullServerCertificatePath(apr_pool_t* pool) {
    return toString(getConfigDirectory(pool).toStdString() + "/vemorserverfull.pem");
}

// The configured caInfo_ comes first, then a custom.pem that exists, then the certificate in the
// configuration folder. The last is returned without looking whether it is there.
util::String Configuration::getServerCertificatePath(apr_pool_t* pool) {
    if (!caInfo_.isEmpty()) return caInfo_;
    std::string custom =
        std::string(util::getConfigBaseDirectory()) + "/corvaline/kestrova/agent/customkeys/custom.pem";
    CallPool scoped(pool);
    if (util::Path::exists(custom, scoped.get())) return toString(custom);
    return toString(getConfigDirectory(pool).toStdString() + "/vemorserver.pem");
}

util::String Configuration::getDefaultRuntimeDirectory(apr_pool_t* pool) {
    return toString(getConfigDirectory(pool).toStdString() + "/runtime/default/" + getAgentTypeName(agentType_));
}

util::String Configuration::getBinariesJsonPath(apr_pool_t* pool) {
    return toString(getConfigDirectory(pool).toStdString() + "/binaries.json");
}

util::String Configuration::getAgentStateFilePath(apr_pool_t* pool) {
    return toString(getHomeDirectory(pool).toStdString() + "/agent/agent.state");
}

apr_status_t Configuration::isDirectoryWritable(const std::string& dir) {
    // A fresh file only: an existing file or link of that name is neither
    // truncated nor followed, and the next name is tried instead.
    std::string base = dir + "/" + std::to_string(::getpid());
    // Process 4711 tries "4711", then "4711.1" up to "4711.15", sixteen names in all.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string probe = attempt == 0 ? base : base + "." + std::to_string(attempt);
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return APR_SUCCESS;
        }
        // Another name helps only against a name already taken. Errors such as a missing
        // permission or a read-only file system would come back each time, so they are returned at
        // once.
        if (errno != EEXIST) return APR_FROM_OS_ERROR(errno);
    }
    return APR_FROM_OS_ERROR(EEXIST);
}

// An empty result means "not usable, try the next"; resolveStorageDirectory relies on that, so no
// exception derived from std::exception may leave this method. An empty candidate takes the same
// way out without a log line.
util::String Configuration::prepareStorageDirectory(apr_pool_t* pool, const util::String& candidate) {
    if (candidate.isEmpty()) return candidate;
    try {
        CallPool scoped(pool);
        std::string dir = util::Path::normalize(candidate.toStdString());
        // Has to be asked before openFolder, which may create the folder; afterwards the messages
        // below could no longer tell an existing folder that was refused from one that could not
        // be made.
        const bool existed = util::Path::exists(dir, scoped.get());
        // The storage and the folders above it pass the installer's rule
        // wherever they lie; what the agent makes of it is private.
        util::FileDescriptor storage(-1);
        try {
            storage = util::file::openFolder(dir, util::file::FolderUse::SHARED, true, PRIVATE_FOLDER_MODE,
                                             PRIVATE_FOLDER_MODE);
        } catch (const std::exception& e) {
            if (existed) {
                KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Agent directory '%s' not usable: %s", dir.c_str(),
                              getExceptionMessageOf(e).c_str());
            } else {
                KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Unable to create storage directory '%s': %s", dir.c_str(),
                              getExceptionMessageOf(e).c_str());
            }
            return util::String();
        }
        std::string logDir = dir + "/log";
        try {
            // The folder is opened relative to the storage's descriptor, so it lands in the very
            // folder opened above even if the path is renamed meanwhile. Its mode is derived from
            // that folder. The new descriptor is dropped: what matters here is that the log folder
            // exists.
            static_cast<void>(util::file::openFolderAt(storage.get(), "log", logDir, util::file::FolderUse::SHARED,
                                                       util::file::modeInside(storage.get())));
        } catch (const std::exception& e) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Unable to create agent download directory '%s': %s",
                          logDir.c_str(), getExceptionMessageOf(e).c_str());
            return util::String();
        }
        // The probe is made in the log folder, not in the storage folder itself. A folder may
        // exist and open well and still refuse new files, on a read-only mount for instance.
        apr_status_t status = isDirectoryWritable(logDir);
        if (status != APR_SUCCESS) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Agent directory '%s' not writable: %s", logDir.c_str(),
                          util::aprErrorText(status).c_str());
            return util::String();
        }
        // The caller gets the normalized path, which may be spelled differently from the
        // candidate.
        return toString(dir);
    } catch (const std::exception& e) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Unable to create storage directory '%s': %s", candidate.c_str(),
                      e.what());
        return util::String();
    }
}

// Collects the candidates in order of preference: configured storage, "/tmp" on AWS Lambda, the
// home, a temporary folder of this user. The order matters, since the first one that
// prepareStorageDirectory accepts is the result and the later ones are not touched.
util::String Configuration::resolveStorageDirectory(apr_pool_t* pool) {
    std::vector<util::String> candidates;
    // May be empty when nothing is configured; prepareStorageDirectory then passes over it.
    candidates.push_back(storage_);
    if (virtualization::paas::aws::isAwsLambda()) candidates.push_back(util::String("/tmp"));
    candidates.push_back(getHomeDirectory(pool));
    try {
        CallPool scoped(pool);
        // Each user's own: a name every user's agent would make is taken by the first.
        candidates.push_back(
            toString(util::file::getTempDirectory(scoped.get()) + "/vemor-" + std::to_string(::geteuid())));
    } catch (const std::exception&) {
        // no system temporary directory: one candidate less
    }
    // Preparing a candidate can leave folders behind even when it is refused later, for example a
    // storage folder whose log folder could not be written to.
    for (const util::String& candidate : candidates) {
        util::String prepared = prepareStorageDirectory(pool, candidate);
        if (!prepared.isEmpty()) return prepared;
    }
    if (!workingFolderFallbackReported.exchange(true)) {
        std::fprintf(stderr,
                     "WARNING: No usable storage directory; logs and configuration go to the working "
                     "directory\n");
    }
    // This fallback has not gone through prepareStorageDirectory, so no log folder has been made
    // or probed below it.
    return util::String(".");
}

// The configured storage is the first candidate: tried once, so a refusal is said once.
util::String Configuration::getStorageDirectory(apr_pool_t* pool) { return resolveStorageDirectory(pool); }

// The result is not kept: this getter and the ones below go through the whole candidate search
// again, write probe included. Two calls can therefore give different folders if the disk or the
// permissions change in between.
util::String Configuration::getLogDirectory(apr_pool_t* pool) {
    return toString(getStorageDirectory(pool).toStdString() + "/log");
}

util::String Configuration::getStorageLogDirectory(apr_pool_t* pool) { return getLogDirectory(pool); }

util::String Configuration::getSupportAlertsDirectory(apr_pool_t* pool) {
    return toString(getStorageDirectory(pool).toStdString() + "/log/supportalerts");
}

util::String Configuration::getCrashReportsDirectory(apr_pool_t* pool) {
    return toString(getStorageDirectory(pool).toStdString() + "/log/crashreports");
}

util::String Configuration::getMemoryDumpDirectory(apr_pool_t* pool) {
    return toString(getStorageDirectory(pool).toStdString() + "/log/memorydump");
}

// Lies below the storage, while getConfigDirectory lies below the home; files written at run time
// belong under this one.
util::String Configuration::getStorageConfigDirectory(apr_pool_t* pool) {
    return toString(getStorageDirectory(pool).toStdString() + "/agent/conf");
}

// The file name carries the agent type and the effective user id, so agents of different types or
// users in one storage keep apart. The group is given either by the agent's name or by its number.
util::String Configuration::getRuntimeFilePath(uint64_t groupId, bool byName, apr_pool_t* pool) {
    std::string base = getStorageConfigDirectory(pool).toStdString();
    std::string user = std::to_string(::geteuid());
    if (byName) {
        return toString(formatText("%s/runtime/%s_%s_%s", base.c_str(), agentName_.c_str(),
                                   getAgentTypeName(agentType_), user.c_str()));
    }
    // The number is padded to sixteen hex digits: group 42 becomes "0x000000000000002a". The cast
    // matches the argument to %lx.
    return toString(formatText("%s/runtime/0x%016lx_%s_%s", base.c_str(), static_cast<unsigned long>(groupId),
                               getAgentTypeName(agentType_), user.c_str()));
}

// For callers that need just the folder; the descriptor is discarded, while failures still arrive
// as exceptions from openFolder.
void Configuration::createProcessGroupConfigurationDir(const util::String& path, apr_pool_t* /*pool*/) {
    static_cast<void>(openProcessGroupConfigurationDir(path.toStdString()));
}

util::FileDescriptor Configuration::openProcessGroupConfigurationDir(const std::string& path) {
    // The folders above it are shared where the storage is (every user's
    // agent adds its group folder to the runtime folder); the group folder
    // is this user's alone.
    return util::file::openFolder(path, util::file::FolderUse::OWN, true, PRIVATE_FOLDER_MODE);
}

// binaries.json names code to load: only a trusted file of bounded size is read.
std::unique_ptr<JSONValue> Configuration::loadBinariesJson(apr_pool_t* pool) {
    const std::string path = getBinariesJsonPath(pool).toStdString();
    std::unique_ptr<JSONValue> parsed(JSON::parse(util::file::loadTrusted(path, BINARIES_JSON_LIMIT).c_str()));
    // Refuses both a text that does not parse and a document whose top level is no object, so
    // callers get a non-null object or an exception.
    if (!parsed || !parsed->isObject()) throw std::invalid_argument("invalid json in " + path);
    return parsed;
}

// Builds the path from the version and name of the entry: version "1.2" and name "x.so" end in
// "/agent/bin/1.2/<platform>/x.so". A missing entry throws, and nothing is caught here. The
// version and name refer into binaries, which must stay alive until the path is put together.
util::String Configuration::getBinariesJsonAgentPath(AgentType type, const std::string& key,
                                                     const std::string& platform, apr_pool_t* pool) {
    std::unique_ptr<JSONValue> binaries = loadBinariesJson(pool);
    const JSONValue& entry = binariesJsonEntry(*binaries, type, key, platform);
    const std::string& version = entryText(entry, "installer-version");
    const std::string& name = entryText(entry, "name");
    return toString(getHomeDirectory(pool).toStdString() + "/agent/bin/" + version + "/" + platform + "/" + name);
}

// Looks in the installer.version file first, then in binaries.json, and settles for the default
// version if both throw. The branch serves as the key for the second lookup and plays no part in
// the first.
util::Version Configuration::getInstallerVersion(AgentType type, const std::string& branch, const std::string& platform,
                                                 apr_pool_t* pool) {
    std::string text;
    try {
        CallPool scoped(pool);
        text = trimBlanks(util::File::load(getHomeDirectory(pool).toStdString() + "/agent/installer.version",
                                           scoped.get(), 0, util::File::WHOLE_FILE));
    } catch (const std::exception&) {
        try {
            std::unique_ptr<JSONValue> binaries = loadBinariesJson(pool);
            text = entryText(binariesJsonEntry(*binaries, type, branch, platform), "installer-version");
        } catch (const std::exception&) {
            return util::Version(DEFAULT_INSTALLER_VERSION);
        }
    }
    // Checked after both sources, so "dev" has the same effect in the file and in binaries.json.
    if (text == "dev") return util::Version(DEFAULT_INSTALLER_VERSION);
    // A text of more parts than a version has throws: the caller makes it the broken version.
    return util::Version(text);
}

}  // namespace agent
