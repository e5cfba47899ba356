/*
 * Gathers what /proc shows of one process (links, command line, environment, container) into a
 * ProcessInputRecord, the input of the process-group calculation. The settings are loaded before
 * the reading, because they steer how the command line is read, and are freed once nothing uses
 * them. A command line or environment that cannot be opened ends the reading with a null record,
 * which the calculation receives as a null input. Walking a process's threads to attach to them is
 * a separate service that shares only the path helper.
 */
#include "dumpproc/ProcessIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dumpproc/FileOperations.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/PtraceHelper.h"
#include "util/ConfigDirectory.h"

namespace dumpproc {

using namespace processgroupid;

namespace {

std::string procPath(int pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%i/%s", pid, name);
    return path;
}

// The link's target, empty when it cannot be read.
std::string readLinkText(const std::string& path) { return dumpproc_readLink(path, PROCESS_TEXT_LIMIT - 1); }

// Up to limit bytes of a file; false when it cannot be opened.
bool readProcFile(const std::string& path, size_t limit, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The buffer takes the full limit first and is then cut to what was read, because files in
    // /proc do not report their length beforehand. A failed read leaves the content empty but
    // still returns true: only a failed open counts as failure.
    content.resize(limit);
    ssize_t count = pgiutil_readFully(fd, &content[0], limit);
    ::close(fd);
    content.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return true;
}

// The ELF class byte of the process's executable (1 or 2), read through the
// kernel's link so that the file is the one the process runs; 0 otherwise.
int executableElfClass(int pid) {
    int fd = ::open(procPath(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    // Five bytes reach just past the four-byte ELF magic to the class byte. A shorter read gives
    // 0, and the helper's answers 64 and 32 become the classes 2 and 1.
    unsigned char header[5] = {};
    ssize_t count = pgiutil_readFully(fd, reinterpret_cast<char*>(header), sizeof header);
    ::close(fd);
    int elfClass = count == 5 ? dumpproc_getElfClassOfHeader(header, sizeof header) : 0;
    return elfClass == 64 ? 2 : elfClass == 32 ? 1 : 0;
}

std::string readCommandLine(int pid, const ProcessGroupIdSettings* settings, bool& opened) {
    std::string bytes;
    opened = readProcFile(procPath(pid, "cmdline"), PROCESS_TEXT_LIMIT, bytes);
    // Only a text that fills the limit exactly may have been cut; a shorter one is complete.
    // Without settings, or with cmdLineLimit set, the text stays as read.
    if (!opened || bytes.size() != PROCESS_TEXT_LIMIT || settings == nullptr || settings->cmdLineLimit) return bytes;
    // The kernel's file may be cut: read the whole argument area from memory.
    int elfClass = executableElfClass(pid);
    if (elfClass == 0) return bytes;
    size_t length = 0;
    // The second argument is true for a 64-bit process. The returned block belongs to this
    // function and is freed after the copy; on null the possibly cut text is kept.
    char* whole = getCmdLineForked(pid, elfClass == 2, &length);
    if (whole != nullptr) {
        bytes.assign(whole, length);
        std::free(whole);
    }
    return bytes;
}

// The container's names from its own "container.conf", opened as the process
// sees its file system; false when either name is missing.
bool readContainerNames(int pid, ProcessFacts& facts) {
    std::string file = std::string(util::getAgentConfigDirectory()) + "/container.conf";
    int fd = dumpproc_openRegularInRoot(procPath(pid, "root"), file, nullptr);
    if (fd < 0) return false;
    char path[64];
    // The config reader takes a path, so it gets the open descriptor's own link. That way it reads
    // the file found below the process's root instead of looking the name up again in this
    // program's file system. The descriptor must stay open until both names are read.
    std::snprintf(path, sizeof path, "/proc/self/fd/%i", fd);
    char* name = processgroupid_readConfigString(path, "[container]", "containerName");
    char* image = processgroupid_readConfigString(path, "[container]", "imageName");
    ::close(fd);
    // The facts change only when both names are there, so one name is never stored without the
    // other. Freeing a null pointer does nothing, so both frees run in either case.
    bool found = name != nullptr && image != nullptr;
    if (found) {
        facts.containerName = name;
        facts.containerImageName = image;
    }
    std::free(name);
    std::free(image);
    return found;
}

}  // namespace

// Each piece is copied into a string of its own before the array is freed, so the result does not
// depend on data or on the split. Null or empty input gives an empty list.
std::vector<std::string> dumpproc_splitNulText(const char* data, size_t length) {
    std::vector<std::string> texts;
    if (data == nullptr || length == 0) return texts;
    char** parts = pgiutil_splitString(data, length, nullptr, 0, true, '\0');
    if (parts == nullptr) return texts;
    for (char** part = parts; *part != nullptr; ++part) texts.emplace_back(*part);
    std::free(parts);
    return texts;
}

// Settings may be null, which gives host id 0 and the plain command line; they stay the caller's.
// An unreadable exe or cwd link only leaves its text empty, while three failures return null:
// cmdline not opened, environ not opened, and a container id without its names.
std::unique_ptr<ProcessInputRecord> dumpproc_readProcessInput(int pid, const ProcessGroupIdSettings* settings) {
    ProcessFacts facts;
    facts.pid = pid;
    facts.hostId = settings != nullptr ? settings->hostID : 0;
    facts.exePath = readLinkText(procPath(pid, "exe"));
    facts.workDir = readLinkText(procPath(pid, "cwd"));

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

    // The buffer starts as an empty text and the parser's result is ignored, so an id it does not
    // write stays empty. An empty id means that no container names are looked for.
    char containerId[PROCESS_TEXT_LIMIT] = "";
    (void)processgroupid_parseContainerIdFromCgroup(procPath(pid, "cgroup").c_str(), containerId, sizeof containerId);
    facts.containerId = containerId;
    if (!facts.containerId.empty() && !readContainerNames(pid, facts)) {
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

// The settings are freed only after the calculation, which uses them together with the record. The
// record lives until the return, so its input is valid throughout the call.
OwnedResult processgroupid_calculateForProcess(int pid) {
    ProcessGroupIdSettings* settings = processgroupid_loadSettings();
    std::unique_ptr<ProcessInputRecord> record = dumpproc_readProcessInput(pid, settings);
    OwnedResult result(processgroupid_calculate(record ? &record->input() : nullptr, settings));
    processgroupid_freeSettings(settings);
    return result;
}

// Attaches to each listed thread and then runs the callback for it; an empty callback just
// attaches. The first failed attach or false callback stops the walk and returns false. Nothing is
// detached here, not even after such a stop, so that is left to the callback or the caller.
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
