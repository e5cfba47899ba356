#include "dumpproc/capture/ProcessIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/PtraceHelper.h"
#include "util/ConfigDirectory.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

using namespace processgroupid;

namespace {

std::string procPath(int pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%i/%s", pid, name);
    return path;
}

// Up to limit bytes of a file; false when it cannot be opened.
bool readProcFile(const std::string& path, size_t limit, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.resize(limit);
    ssize_t count = pgiutil_readFully(fd, &content[0], limit);
    ::close(fd);
    content.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return true;
}

// The ELF class byte of the process's executable (1 or 2), read through the
// kernel's link so that the file is the one the process runs; 0 otherwise.
// As a child with the user's rights found it: root reads no file the crash
// names.
int executableElfClass(int pid) {
    const int elfClass = dumpproc_heldExecutableFacts(pid).elfClass;
    return elfClass == 64 ? 2 : elfClass == 32 ? 1 : 0;
}

std::string readCommandLine(int pid, const ProcessGroupIdSettings* settings, bool& opened) {
    std::string bytes;
    opened = readProcFile(procPath(pid, "cmdline"), PROCESS_TEXT_LIMIT, bytes);
    if (!opened || bytes.size() != PROCESS_TEXT_LIMIT || settings == nullptr || settings->cmdLineLimit) return bytes;
    // The kernel's file may be cut: read the whole argument area from memory.
    int elfClass = executableElfClass(pid);
    if (elfClass == 0) return bytes;
    size_t length = 0;
    char* whole = getCmdLineForked(pid, elfClass == 2, &length);
    if (whole != nullptr) {
        bytes.assign(whole, length);
        std::free(whole);
    }
    return bytes;
}

// The two names under "[container]" of a "container.conf" at path; false
// when either is missing.
bool readContainerNamesAt(const char* path, std::string& name, std::string& image) {
    char* readName = processgroupid_readConfigString(path, "[container]", "containerName");
    char* readImage = processgroupid_readConfigString(path, "[container]", "imageName");
    const bool found = readName != nullptr && readImage != nullptr;
    if (found) {
        name = readName;
        image = readImage;
    }
    std::free(readName);
    std::free(readImage);
    return found;
}

// A few small text files: seconds, not more, since the crashed process is held
// meanwhile.
const int CONTAINER_NAMES_DEADLINE = 5;

// Runs work in a dropped child (the process user's rights, nobody's for root
// or a gone process) that has taken the process's root as its own, so that no
// link leads out of it; the root is opened by root, as the user may not reach
// it through "/proc". work learns whether the child stands in that root (not
// when it is gone).
bool runInProcessRoot(int pid, int deadlineSeconds, const std::function<bool(int output, bool inRoot)>& work,
                      std::string& output) {
    const util::FileDescriptor root(::open(procPath(pid, "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const bool inRoot = root.get() >= 0;
    FileSystemIdentity owner;
    (void)dumpproc_readFileSystemIdentity(pid, owner);  // nobody's when it is gone
    return dumpproc_runDropped(
        dumpproc_droppedIdentity(owner), deadlineSeconds, {root.get()}, [&](int out) { return work(out, inRoot); },
        output, [&]() { return !inRoot || (::fchdir(root.get()) == 0 && ::chroot(".") == 0 && ::chdir("/") == 0); });
}

}  // namespace

// As root the two names come back from the child as NUL-ended texts; without
// root there are no rights to give up, and the file is read confined to the
// process's root.
bool dumpproc_readContainerNames(int pid, std::string& name, std::string& image) {
    const std::string file = std::string(util::getAgentConfigDirectory()) + "/container.conf";
    if (::geteuid() != 0) {
        int fd = dumpproc_openRegularInRoot(procPath(pid, "root"), file, nullptr);
        if (fd < 0) return false;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%i", fd);
        const bool found = readContainerNamesAt(path, name, image);
        ::close(fd);
        return found;
    }
    std::string output;
    const bool done = runInProcessRoot(
        pid, CONTAINER_NAMES_DEADLINE,
        [&](int out, bool inRoot) {
            if (!inRoot) return false;
            struct stat status;
            std::string ownName;
            std::string ownImage;
            if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                !readContainerNamesAt(file.c_str(), ownName, ownImage)) {
                return false;
            }
            const std::string texts = ownName + '\0' + ownImage + '\0';
            return dumpproc_sendAll(out, texts.data(), texts.size());
        },
        output);
    // Exactly two texts, each ended by its NUL.
    const size_t nameEnd = output.find('\0');
    if (!done || nameEnd == std::string::npos || output.find('\0', nameEnd + 1) != output.size() - 1) return false;
    name = output.substr(0, nameEnd);
    image = output.substr(nameEnd + 1, output.size() - nameEnd - 2);
    return true;
}

namespace {

// The host's files the classification reads by absolute path, read by root
// before the child stands in the process's root, where the same paths are
// the user's.
struct HostFile {
    const char* path;
    bool read;
    std::string content;
};
HostFile hostFiles[] = {{PGI_HOSTNAME_FILE, false, std::string()},
                        {PGI_KUBERNETES_NAMESPACE_FILE, false, std::string()}};
const size_t HOST_FILE_LIMIT = 4096;

void readHostFiles() {
    for (HostFile& file : hostFiles) {
        file.content.resize(HOST_FILE_LIMIT);
        size_t length = file.content.size();
        file.read = pgiutil_readFileInto(file.path, &file.content[0], &length) && length != SIZE_MAX;
        file.content.resize(file.read ? length : 0);
    }
}

// The child's readFile provider: the host's files from root's copies.
bool readFileInRoot(const char* path, char* buffer, size_t* length) {
    for (const HostFile& file : hostFiles) {
        if (path == nullptr || std::strcmp(path, file.path) != 0) continue;
        if (!file.read || buffer == nullptr || length == nullptr) return false;
        *length = file.content.size() < *length ? file.content.size() : *length;
        std::memcpy(buffer, file.content.data(), *length);
        return true;
    }
    return pgiutil_readFileInto(path, buffer, length);
}

// The result crosses the child's pipe as the record with its value pointers
// cleared, then each item value's length (NO_GROUP_VALUE for none) and bytes.
const uint64_t NO_GROUP_VALUE = ~0ull;
const size_t GROUP_VALUE_LIMIT = 1 << 16;

void appendGroupValue(std::string& out, const char* value) {
    const uint64_t length = value != nullptr ? std::strlen(value) : NO_GROUP_VALUE;
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    if (value != nullptr) out.append(value, length);
}

// One value of the child's output into a newly allocated text; false when it
// is cut, too long or holds a NUL.
bool takeGroupValue(const std::string& in, size_t& at, char*& value) {
    uint64_t length = 0;
    if (in.size() - at < sizeof length) return false;
    std::memcpy(&length, in.data() + at, sizeof length);
    at += sizeof length;
    if (length == NO_GROUP_VALUE) return true;
    if (length > GROUP_VALUE_LIMIT || length > in.size() - at || std::memchr(in.data() + at, '\0', length) != nullptr) {
        return false;
    }
    value = static_cast<char*>(std::malloc(length + 1));
    if (value == nullptr) return false;
    std::memcpy(value, in.data() + at, length);
    value[length] = '\0';
    at += length;
    return true;
}

bool endsInNul(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

std::string dumpproc_encodeGroupResult(const ProcessGroupIdResult& result) {
    ProcessGroupIdResult plain = result;
    for (int i = 0; i < PGI_MAX_ITEMS; ++i) {
        plain.groupIdItems[i].value = nullptr;
        plain.nodeIdItems[i].value = nullptr;
    }
    std::string out(reinterpret_cast<const char*>(&plain), sizeof plain);
    for (uint64_t i = 0; i < result.groupIdItemCount && i < static_cast<uint64_t>(PGI_MAX_ITEMS); ++i) {
        appendGroupValue(out, result.groupIdItems[i].value);
    }
    for (uint64_t i = 0; i < result.nodeIdItemCount && i < static_cast<uint64_t>(PGI_MAX_ITEMS); ++i) {
        appendGroupValue(out, result.nodeIdItems[i].value);
    }
    return out;
}

bool dumpproc_decodeGroupResult(const std::string& in, OwnedResult& owned) {
    ProcessGroupIdResult read;
    if (in.size() < sizeof read) return false;
    std::memcpy(&read, in.data(), sizeof read);
    for (int i = 0; i < PGI_MAX_ITEMS; ++i) {
        read.groupIdItems[i].value = nullptr;
        read.nodeIdItems[i].value = nullptr;
    }
    const uint64_t groupCount = read.groupIdItemCount;
    const uint64_t nodeCount = read.nodeIdItemCount;
    if (groupCount > static_cast<uint64_t>(PGI_MAX_ITEMS) || nodeCount > static_cast<uint64_t>(PGI_MAX_ITEMS) ||
        !endsInNul(read.groupName, sizeof read.groupName) || !endsInNul(read.nodeName, sizeof read.nodeName) ||
        !endsInNul(read.hostGroup, sizeof read.hostGroup)) {
        return false;
    }
    size_t at = sizeof read;
    bool whole = true;
    for (uint64_t i = 0; i < groupCount && whole; ++i) whole = takeGroupValue(in, at, read.groupIdItems[i].value);
    for (uint64_t i = 0; i < nodeCount && whole; ++i) whole = takeGroupValue(in, at, read.nodeIdItems[i].value);
    if (!whole || at != in.size()) {
        processgroupid_freeResult(&read);
        return false;
    }
    owned.reset(read);
    return true;
}

namespace {

// Like the container names: a few small files, while the process is held.
const int GROUP_DEADLINE = 5;

// The calculation in a child that stands in the process's root with the
// user's rights (so that no "/proc" there is asked either); root has read the
// host's facts before. A process whose root is gone is classified without one
// (the calculation then marks it invalid), still by the child.
OwnedResult calculateDropped(int pid, const ProcessGroupIdInput& input, const ProcessGroupIdSettings* settings) {
    readHostFiles();
    std::string output;
    const bool done = runInProcessRoot(
        pid, GROUP_DEADLINE,
        [&](int out, bool inRoot) {
            ProcessGroupIdHooks hooks = {};
            hooks.readFile = readFileInRoot;
            processgroupid_setHooks(&hooks);
            OwnedResult result(processgroupid_calculateUnderRoot(&input, settings, inRoot ? "/" : nullptr));
            const std::string encoded = dumpproc_encodeGroupResult(result.get());
            return dumpproc_sendAll(out, encoded.data(), encoded.size());
        },
        output);
    OwnedResult result;
    if (!done || !dumpproc_decodeGroupResult(output, result)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Process group calculation failed in its child");
        ProcessGroupIdResult invalid;
        std::memset(&invalid, 0, sizeof invalid);
        invalid.invalid = 1;
        result.reset(invalid);
    }
    return result;
}

}  // namespace

std::vector<std::string> dumpproc_splitNulText(const char* data, size_t length) {
    std::vector<std::string> texts;
    if (data == nullptr || length == 0) return texts;
    char** parts = pgiutil_splitString(data, length, nullptr, 0, true, '\0');
    if (parts == nullptr) return texts;
    for (char** part = parts; *part != nullptr; ++part) texts.emplace_back(*part);
    std::free(parts);
    return texts;
}

std::unique_ptr<ProcessInputRecord> dumpproc_readProcessInput(int pid, const ProcessGroupIdSettings* settings) {
    ProcessFacts facts;
    facts.pid = pid;
    facts.hostId = settings != nullptr ? settings->hostID : 0;
    facts.exePath = dumpproc_readLink(procPath(pid, "exe"), PROCESS_TEXT_LIMIT - 1);
    facts.workDir = dumpproc_readLink(procPath(pid, "cwd"), PROCESS_TEXT_LIMIT - 1);

    bool opened = false;
    std::string commandLine = readCommandLine(pid, settings, opened);
    if (!opened) {
        processgroupid_log(PGI_LOG_WARNING, "processgroupid_getProcessGroupIdInput(%i): failed to open %s", pid,
                           procPath(pid, "cmdline").c_str());
        return nullptr;
    }
    facts.commandLine = dumpproc_splitNulText(commandLine.data(), commandLine.size());

    std::string environment;
    if (!readProcFile(procPath(pid, "environ"), PROCESS_ENVIRONMENT_LIMIT, environment)) {
        processgroupid_log(PGI_LOG_WARNING, "processgroupid_getProcessGroupIdInput(%i): failed to open %s", pid,
                           procPath(pid, "environ").c_str());
        return nullptr;
    }
    facts.environment = dumpproc_splitNulText(environment.data(), environment.size());

    char containerId[PROCESS_TEXT_LIMIT] = "";
    (void)processgroupid_parseContainerIdFromCgroup(procPath(pid, "cgroup").c_str(), containerId, sizeof containerId);
    facts.containerId = containerId;
    if (!facts.containerId.empty() &&
        !dumpproc_readContainerNames(pid, facts.containerName, facts.containerImageName)) {
        processgroupid_log(PGI_LOG_WARNING,
                           "processgroupid_getProcessGroupIdInput(%i): failed to get container information", pid);
        return nullptr;
    }
    return std::unique_ptr<ProcessInputRecord>(new ProcessInputRecord(std::move(facts)));
}

std::unique_ptr<ProcessInputRecord> processgroupid_getProcessGroupIdInput(int pid) {
    ProcessGroupIdSettings* settings = processgroupid_loadSettings();
    std::unique_ptr<ProcessInputRecord> record = dumpproc_readProcessInput(pid, settings);
    processgroupid_freeSettings(settings);
    return record;
}

OwnedResult processgroupid_calculateForProcess(int pid, std::unique_ptr<ProcessInputRecord>* input) {
    ProcessGroupIdSettings* settings = processgroupid_loadSettings();
    std::unique_ptr<ProcessInputRecord> record = dumpproc_readProcessInput(pid, settings);
    OwnedResult result;
    if (!record) {
        result.reset(processgroupid_calculate(nullptr, settings));
    } else if (::geteuid() != 0) {
        // Without root there is nothing to give up: the program's rights are
        // no more than its user's.
        result.reset(processgroupid_calculate(&record->input(), settings));
    } else {
        result = calculateDropped(pid, record->input(), settings);
    }
    processgroupid_freeSettings(settings);
    if (input != nullptr) *input = std::move(record);
    return result;
}

bool dumpproc_forEachTask(int pid, const std::function<bool(int)>& callback) {
    DIR* directory = ::opendir(procPath(pid, "task").c_str());
    if (directory == nullptr) return false;
    bool ok = true;
    while (struct dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        int tid = std::atoi(entry->d_name);
        if (!ptracehelper_attachAndWait(tid) || (callback && !callback(tid))) {
            ok = false;
            break;
        }
    }
    ::closedir(directory);
    return ok;
}

}  // namespace dumpproc
