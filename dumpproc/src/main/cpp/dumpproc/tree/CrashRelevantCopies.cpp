#include "dumpproc/tree/CrashRelevantCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/tree/CrashRelevantFiles.h"
#include "processgroupid/PgiUtil.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// The user whose files a crash-relevant file must belong to: the owner of the
// crashed process.
uid_t processOwner(int globalPid) {
    struct stat status;
    std::string path = "/proc/" + std::to_string(globalPid);
    return ::stat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// A root directory as root opens it, for a child that may not reach it by its
// path ("/proc/<pid>/root" of a root process); -1 for the host's root.
int openRootForChild(const std::string& root) {
    if (root.empty() || root == "/") return -1;
    return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string rootInChild(const std::string& root, const util::FileDescriptor& opened) {
    return opened.get() >= 0 ? "/proc/self/fd/" + std::to_string(opened.get()) : root;
}

// A crash-relevant file: the root and path its child opens it by, the name of
// its copy, and the size measured before the estimate (none: not copied).
struct CrashFile {
    std::string root;
    std::string path;
    std::string name;
    uint64_t size = 0;
    bool copyable = false;
};

// The run's crash-relevant files, measured before the estimate and copied
// when the dump is kept; the roots they are opened from, held meanwhile.
struct CrashFiles {
    std::vector<CrashFile> files;
    util::FileDescriptor sysroot{-1};
    util::FileDescriptor filtered{-1};
    uid_t owner = static_cast<uid_t>(-1);
};

CrashFiles& runCrashFiles() {
    static CrashFiles files;
    return files;
}

// Measuring happens while the kernel holds the process: seconds only.
const int CRASH_FILES_MEASURE_DEADLINE = 10;
const int CRASH_FILES_DEADLINE = 120;

}  // namespace

uint64_t dumpproc_measureCrashRelevantFiles(int globalPid, const std::string& sysroot, const std::string& filterRoot,
                                            const std::vector<std::string>& listed) {
    CrashFiles& crash = runCrashFiles();
    crash.files.clear();
    crash.owner = processOwner(globalPid);
    if (crash.owner == static_cast<uid_t>(-1) || listed.empty()) return 0;
    // Paths the filter already put below its root are opened from there.
    crash.sysroot = util::FileDescriptor(openRootForChild(sysroot));
    crash.filtered = util::FileDescriptor(openRootForChild(filterRoot));
    for (const std::string& path : listed) {
        CrashFile file;
        file.path = path;
        file.root = rootInChild(sysroot, crash.sysroot);
        if (!filterRoot.empty() && file.path.compare(0, filterRoot.size(), filterRoot) == 0) {
            file.path = file.path.substr(filterRoot.size());
            file.root = rootInChild(filterRoot, crash.filtered);
        }
        file.name = processgroupid::pgiutil_baseName(file.path.c_str());
        crash.files.push_back(std::move(file));
    }
    std::string sizes;
    const bool done = dumpproc_runDropped(
        dumpproc_droppedIdentity(dumpproc_getProcessFileIdentity()), CRASH_FILES_MEASURE_DEADLINE,
        {crash.sysroot.get(), crash.filtered.get()},
        [&](int out) {
            std::string found;
            for (const CrashFile& file : crash.files) {
                uint64_t size = UINT64_MAX;
                if (!dumpproc_measureCrashRelevantFile(file.root, file.path, crash.owner, size)) size = UINT64_MAX;
                dumpproc_appendNumber(found, size);
            }
            return dumpproc_sendAll(out, found.data(), found.size());
        },
        sizes);
    uint64_t total = 0;
    if (!done || sizes.size() != crash.files.size() * sizeof(uint64_t)) return 0;
    size_t at = 0;
    for (CrashFile& file : crash.files) {
        uint64_t size = UINT64_MAX;
        (void)dumpproc_takeNumber(sizes, at, size);
        file.copyable = size != UINT64_MAX;
        file.size = file.copyable ? size : 0;
        total += file.size;
    }
    return total;
}

namespace {

// What the copying child sends per file: pieces "<index> <length> <bytes>"
// (32-bit numbers), then "<index> COPIED" or "<index> NOT_COPIED".
const uint32_t COPIED = 0xffffffffu;
const uint32_t NOT_COPIED = 0xfffffffeu;

}  // namespace

void dumpproc_copyCrashRelevantFiles(int dumpFd, const FileSystemIdentity& user) {
    const CrashFiles& crash = runCrashFiles();
    if (dumpFd < 0 || crash.files.empty()) return;
    std::unique_ptr<RunFile> current;
    uint32_t currentIndex = 0;
    std::string pending;
    auto takeFrame = [&](uint32_t index, uint32_t length, const char* data) {
        if (index >= crash.files.size() || !crash.files[index].copyable) return false;
        const CrashFile& file = crash.files[index];
        if (!current || currentIndex != index) {
            current = std::make_unique<RunFile>(dumpFd, file.name, file.size);
            currentIndex = index;
            if (!current->open(RunFile::Creation::NEW, 0666)) return true;  // a name taken twice: the first copy stays
        }
        if (length == COPIED) {
            if (current->isOpen()) {
                current->keep();
                DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Found crash relevant file %s and copied", file.path.c_str());
            }
            current.reset();
            return true;
        }
        if (length == NOT_COPIED) {
            current.reset();
            return true;
        }
        if (current->isOpen() && current->write(data, length) != static_cast<int64_t>(length)) {
            current.reset();
            // Past the budget the dump ends: nothing more is written.
            return !dumpproc_budgetEnded();
        }
        return true;
    };
    auto sink = [&](const char* data, size_t length) {
        pending.append(data, length);
        size_t at = 0;
        bool going = true;
        while (going && pending.size() - at >= 2 * sizeof(uint32_t)) {
            uint32_t header[2];
            std::memcpy(header, pending.data() + at, sizeof header);
            const bool marker = header[1] == COPIED || header[1] == NOT_COPIED;
            const size_t body = marker ? 0 : header[1];
            if (pending.size() - at - sizeof header < body) break;
            going = takeFrame(header[0], header[1], pending.data() + at + sizeof header);
            at += sizeof header + body;
        }
        pending.erase(0, at);
        return going;
    };
    std::string unused;
    const bool done = dumpproc_runDropped(
        user, CRASH_FILES_DEADLINE, {crash.sysroot.get(), crash.filtered.get()},
        [&](int out) {
            for (uint32_t index = 0; index < crash.files.size(); ++index) {
                const CrashFile& file = crash.files[index];
                if (!file.copyable) continue;
                auto send = [out, index](const char* data, size_t length) {
                    const uint32_t header[2] = {index, static_cast<uint32_t>(length)};
                    return dumpproc_sendAll(out, reinterpret_cast<const char*>(header), sizeof header) &&
                           dumpproc_sendAll(out, data, length);
                };
                const bool whole = dumpproc_copyCrashRelevantFile(file.root, file.path, crash.owner, file.size, send);
                const uint32_t end[2] = {index, whole ? COPIED : NOT_COPIED};
                if (!dumpproc_sendAll(out, reinterpret_cast<const char*>(end), sizeof end)) return false;
            }
            return true;
        },
        unused, nullptr, sink);
    // A copy the child did not finish is not kept.
    if (!done) current.reset();
}

}  // namespace dumpproc
