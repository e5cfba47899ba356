/*
 * Makes sure the memory-dump directory exists with its shared mode, scans it twice and turns new
 * dumps into support-alert requests. The scan enters names into the manager's history through
 * RecordingSet, which notes the ones that were new. When building requests fails, the noted names
 * without a request are taken out of the history again, so a later check can find those dumps once
 * more. Preparation reports failure through errno, which the check reads at once for its warning.
 */
#include "agent/supportalert/MemoryDumpCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/communication/Dispatcher.h"
#include "agent/supportalert/DirInfo.h"
#include "agent/supportalert/ISupportAlertManager.h"
#include "agent/supportalert/MemoryDumpScan.h"
#include "agent/supportalert/SupportAlertRequest.h"
#include "agent/supportalert/SupportAlertSet.h"
#include "util/AprException.h"
#include "util/FileDescriptor.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/StorageFolder.h"

namespace agent {
namespace supportalert {

namespace {

// Read, write and search for everyone, plus the sticky bit: processes of different users can put
// dumps here, while removing an entry is left to its owner, the directory's owner or root.
constexpr mode_t SHARED_DIRECTORY_MODE = 01777;

// The scan's view over the history that also remembers which names this
// check added, so that they can leave again when their request is not built.
class RecordingSet : public SupportAlertSetInterface {
public:
    explicit RecordingSet(ISupportAlertManager& manager) : set_(manager) {}
    void add(const std::string& name) override {
        // A name the history held before this check must not be noted, or a failure would make the
        // history forget a dump that this check did not add.
        if (!set_.contains(name)) added.insert(name);
        set_.add(name);
    }
    bool contains(const std::string& name) const override { return set_.contains(name); }

    std::set<std::string> added;

private:
    SupportAlertSet set_;
};

}  // namespace

bool prepareMemoryDumpDirectory(const std::string& directory) {
    if (directory.empty()) {
        errno = EINVAL;
        return false;
    }
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        if (errno != ENOENT) return false;
        const std::string parent = util::Path::getParent(directory, 1);
        if (!parent.empty() && parent != directory && !util::Path::exists(parent, nullptr)) {
            // Made as the storage's folders are: private, or shared where the storage is.
            try {
                static_cast<void>(util::file::openFolder(parent, util::file::FolderUse::SHARED, true));
            } catch (const util::AprException& e) {
                errno = e.getStatus();  // an errno on this system
                return false;
            }
        }
        // EEXIST is no failure, because another process may create the directory after the lstat
        // above; the checks below then judge what is there. The 0700 lasts until fchmod, whose
        // mode, unlike mkdir's, is not cut by the umask.
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // Owner and mode are checked and changed through this descriptor, so they concern one and the
    // same directory even if the path is replaced meanwhile.
    util::FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    if (::fstat(fd.get(), &status) != 0) return false;
    // Shared, but never one another user made: its mode is not this user's to change.
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    // A directory that already has 01777 needs no fchmod, which matters when root owns it and this
    // process is an ordinary user's: fchmod would fail with EPERM there. A new one has 0700,
    // differs and is changed.
    if ((status.st_mode & 07777) != SHARED_DIRECTORY_MODE && ::fchmod(fd.get(), SHARED_DIRECTORY_MODE) != 0) {
        return false;
    }
    return true;
}

void checkMemoryDumpAlerts(Agent& agent, apr_pool_t* pool, ISupportAlertManager& manager,
                           std::vector<communication::DispatchableUniqueMessage>& messages, bool saveHistory) {
    messages.clear();
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    if (dispatcher == nullptr) return;  // no server communication in this process: nothing to announce with
    const std::string hostName = agent.getHostName();
    communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    util::Log* log = agent.getLog();
    const std::string directory = agent.getConfiguration().getMemoryDumpDirectory(pool).toStdString();
    if (!prepareMemoryDumpDirectory(directory)) {
        // Copied first, since the calls made for logging may change errno.
        const int error = errno;
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "MemoryDumpMessageSender cannot create or change permissions of directory %s: %s\n",
                      directory.c_str(), std::strerror(error));
        return;
    }
    RecordingSet alertSet(manager);
    std::set<std::string> built;
    // Names taken up without a request would never be announced: they leave the history.
    const auto forgetUnbuilt = [&alertSet, &built, &manager] {
        for (const std::string& name : alertSet.added) {
            if (built.count(name) == 0) manager.removeArtifact(name);
        }
    };
    try {
        // alertSet holds the first scan's names by the time of the second, so no dump is found
        // twice.
        std::vector<DirInfo> found = findMemoryDumpDirectories(directory, alertSet);
        // Dumps completed while the first scan ran.
        std::vector<DirInfo> more = findMemoryDumpDirectories(directory, alertSet);
        for (DirInfo& info : more) found.push_back(std::move(info));
        for (const DirInfo& info : found) {
            SupportAlertRequestValues values;
            values.alertType = info.alertType;
            values.entityType = info.entityType;
            values.timestampMillis = static_cast<std::uint64_t>(info.timestampMicros / 1000);
            values.description = info.description;
            values.processId = info.pid;
            values.osiId = agent.getOsiId();
            values.version = info.version;
            values.hostName = hostName;
            values.processName = info.processName;
            values.commandLine = info.commandLine;
            values.artifacts.push_back({info.name, info.size, true});
            messages.push_back(createSupportAlertRequest(allocator, values));
            // Noted only after the request is in messages. If building the third of five fails,
            // two names stay in the history with their requests and three are forgotten.
            built.insert(info.name);
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_SEVERE, "src/main/cpp/checkMemoryDumpAlerts:%d%s", __LINE__, error.what());
        forgetUnbuilt();
    } catch (...) {
        KESTROVA_LOGF(log, util::Log::LOG_SEVERE, "src/main/cpp/checkMemoryDumpAlerts:%d", __LINE__);
        forgetUnbuilt();
    }
    // Reached after a caught failure too, when the names without a request have already left the
    // history.
    if (saveHistory) manager.saveState(allocator);
}

}  // namespace supportalert
}  // namespace agent
