/*
 * Keeps a set of names in memory and carries it to and from a store file, so that names already
 * handled are still known after a restart. The set and its change flag share one read-write lock:
 * lookups and printing take it shared, changes exclusively. Saving packs the set under the lock
 * and writes the bytes after leaving it; loading does all file work first and takes the lock only
 * to swap in the result. A successful load replaces the set, so it belongs before the first names
 * are added.
 */
#include "agent/supportalert/SupportAlertManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/MessageOperations.h"
#include "diskserialization.pb-c.h"
#include "util/AprException.h"
#include "util/Ccsid.h"
#include "util/FileDescriptor.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/ReadLockGuard.h"
#include "util/ThrowWithLocation.h"
#include "util/protobuf/ProtobufLog.h"

namespace agent {
namespace supportalert {

namespace {

using ArtifactsList =
    communication::Message<Diskserialization__CrushArtifactsList, diskserialization__crush_artifacts_list__init>;
using Artifact = communication::Message<Diskserialization__CrushArtifact, diskserialization__crush_artifact__init>;

// The names of a directory's entries; throws util::AprException naming the
// directory when it cannot be listed.
std::set<std::string> listNames(const std::string& directory) {
    // The result includes every entry the system reports, "." and ".." too, which does no harm
    // when the set is only asked for given names.
    DIR* handle = opendir(directory.c_str());
    if (handle == nullptr) KESTROVA_THROW(util::AprException, static_cast<apr_status_t>(errno), directory);
    std::set<std::string> names;
    // readdir returns null at the end of the directory and on failure alike; only errno tells the
    // two apart, so it has to start at zero.
    errno = 0;
    while (dirent* entry = readdir(handle)) names.insert(entry->d_name);
    // Taken before closedir, which may overwrite errno. The handle is closed before the throw
    // below.
    const int error = errno;
    closedir(handle);
    if (error != 0) KESTROVA_THROW(util::AprException, static_cast<apr_status_t>(error), directory);
    return names;
}

// A write may take fewer bytes than offered: of 100 bytes the first call may write 60, and the
// next then offers the 40 from offset 60. An interrupted call is repeated; a count of zero is a
// failure, as repeating it could loop forever. Empty input succeeds without a write.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

SupportAlertManager::SupportAlertManager(util::Log* log, util::FlagRegistry::BoolHandle debugFlag,
                                         std::string storedDir, std::string supportAlertLogDir)
    : log_(log),
      debugFlag_(std::move(debugFlag)),
      storedDir_(std::move(storedDir)),
      supportAlertLogDir_(std::move(supportAlertLogDir)) {}

void SupportAlertManager::addArtifact(const std::string& name) {
    util::LockGuard guard(artifactsLock_);
    // insert reports false for a name already in the set, so a repeated add causes no new save.
    if (artifacts_.insert(name).second) changed_ = true;
}

void SupportAlertManager::removeArtifact(const std::string& name) {
    util::LockGuard guard(artifactsLock_);
    // Removing an unknown name erases nothing and leaves the flag alone.
    if (artifacts_.erase(name) > 0) changed_ = true;
}

bool SupportAlertManager::containsArtifact(const std::string& name) const {
    util::ReadLockGuard guard(artifactsLock_);
    return artifacts_.count(name) > 0;
}

std::size_t SupportAlertManager::artifactCount() const {
    util::ReadLockGuard guard(artifactsLock_);
    return artifacts_.size();
}

bool SupportAlertManager::isChanged() const {
    util::ReadLockGuard guard(artifactsLock_);
    return changed_;
}

void SupportAlertManager::saveState(communication::MessageAllocator& allocator) {
    // Either path being empty turns persistence off: the history then lives in memory only.
    // loadState makes the same test.
    if (storedDir_.empty() || supportAlertLogDir_.empty()) return;
    // Declared outside the block because it must outlive the message and the read lock; the file
    // is written with neither in hand.
    std::string bytes;
    {
        util::ReadLockGuard guard(artifactsLock_);
        if (!changed_) return;
        ArtifactsList list = ArtifactsList::create(allocator);
        // Frees the partial list when the allocator runs out of room.
        communication::DispatchableUniqueMessage holder(&allocator, 0, list.base());
        for (const std::string& name : artifacts_) {
            Artifact artifact = Artifact::create(allocator);
            // Owns the entry until the list has taken it, so an exception from the string or the
            // append still frees it.
            communication::DispatchableUniqueMessage artifactHolder(&allocator, 0, artifact.base());
            artifact->filename = communication::detail::createString(allocator, name.c_str(), std::strlen(name.c_str()),
                                                                     util::ccsid::CCSID_UTF8);
            list.append(allocator, &Diskserialization__CrushArtifactsList::n_artifacts,
                        &Diskserialization__CrushArtifactsList::artifacts, artifact.get());
            // The list now owns the entry; without the release both holders would free it.
            static_cast<void>(artifactHolder.release());
        }
        // The size is only right once every name is appended. A packed size of zero skips the
        // packing, and an empty file is stored.
        bytes.resize(holder.getPackedSize());
        if (!bytes.empty()) holder.pack(reinterpret_cast<std::uint8_t*>(&bytes[0]));
    }
    // On failure the flag stays set, so the next call tries again even if no name has changed
    // since.
    if (!writeStore(bytes)) return;
    util::LockGuard guard(artifactsLock_);
    changed_ = false;
}

bool SupportAlertManager::writeStore(const std::string& bytes) const {
    const std::string path = storedDir_ + "/" + STORE_NAME;
    // mkostemp replaces the six X in place, hence the writable copy. The file lies in the store's
    // own directory, so the rename stays within one file system and replaces the old store in one
    // step: a reader sees the old content or the new, not a part.
    std::string temporary = path + ".XXXXXX";
    // mkostemp creates with O_EXCL and mode 0600, so a planted link is never followed.
    util::FileDescriptor fd(::mkostemp(&temporary[0], O_CLOEXEC));
    if (fd.get() < 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to write crash alert history file %s: %s", path.c_str(),
                      std::strerror(errno));
        return false;
    }
    const bool written = writeAll(fd.get(), bytes) && ::fchmod(fd.get(), 0600) == 0;
    // release() gives up the descriptor so that the guard does not close it a second time. The
    // result of close counts, since some file systems report a failed write only there.
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may change errno before the message is built.
        const int error = errno;
        ::unlink(temporary.c_str());
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to write crash alert history file %s: %s", path.c_str(),
                      std::strerror(error));
        return false;
    }
    return true;
}

void SupportAlertManager::loadState(communication::MessageAllocator& allocator) {
    if (storedDir_.empty() || supportAlertLogDir_.empty()) return;
    const std::string path = storedDir_ + "/" + STORE_NAME;
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging if a FIFO has that name.
    util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // No store is the normal state before the first save, so it is worth a debug line only.
        if (errno == ENOENT) {
            if (isDebug()) {
                KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "SupportAlertManager::loadState: File %s doesn't exist.",
                              path.c_str());
            }
        } else {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Unable to open crash alert history file %s", path.c_str());
        }
        return;
    }
    struct stat status {};
    // Tested on the open descriptor, so the answers hold for the very file that is read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "Crash alert history file %s is not a regular file of this user, not read", path.c_str());
        return;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Checked before the buffer is allocated. A store of exactly 10485760 bytes is still read; the
    // message gives whole megabytes rounded down.
    if (size > MAX_STORE_BYTES) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Crash history file %s size %lu is bigger than %luMB", path.c_str(),
                      static_cast<unsigned long>(size / 1048576),
                      static_cast<unsigned long>(MAX_STORE_BYTES / 1048576));
        return;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd.get(), &bytes[done], bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size seen by fstat. The buffer is then cut to what
        // was read, so no padding zeros reach the parser.
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    auto* list = reinterpret_cast<Diskserialization__CrushArtifactsList*>(util::protobuf::unpackMessage(
        &diskserialization__crush_artifacts_list__descriptor, allocator.getProtobufCAllocator(), bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data())));
    if (list == nullptr) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Unable to load crash alert data from file: %s", path.c_str());
        return;
    }
    std::set<std::string> stored;
    for (std::size_t i = 0; i < list->n_artifacts; ++i) {
        const Diskserialization__CrushArtifact* artifact = list->artifacts[i];
        // An entry without a name is skipped; the others still load.
        if (artifact == nullptr || artifact->filename == nullptr || !artifact->filename->has_value) continue;
        const ProtobufCBinaryData& value = artifact->filename->value;
        // The bytes carry a length and no closing NUL, so the length is passed along. The string
        // is a copy and stays valid when the list is freed below.
        stored.emplace(reinterpret_cast<const char*>(value.data), value.len);
    }
    communication::MessageAllocator::freeUnpacked(&list->base);

    // Comes after the list is freed and before the history is touched, so an exception here leaks
    // no message and leaves the set as it was.
    const std::set<std::string> present = listNames(supportAlertLogDir_);
    std::set<std::string> kept;
    for (const std::string& name : stored) {
        // Only names still in the directory survive: stored {a, b, c} with a directory of {b, c,
        // d} gives {b, c}. The history thus sheds deleted files, and d still counts as unknown.
        if (present.count(name) > 0) kept.insert(name);
    }
    util::LockGuard guard(artifactsLock_);
    artifacts_ = std::move(kept);
}

std::ostream& operator<<(std::ostream& out, const SupportAlertManager& manager) {
    // Held for the whole output, so the fields are read directly; isChanged() would take the lock
    // again.
    util::ReadLockGuard guard(manager.artifactsLock_);
    out << "(storedDir=" << manager.storedDir_ << ", supportAlertLogDir=" << manager.supportAlertLogDir_
        << ", changed=" << (manager.changed_ ? 1 : 0) << ", artifacts={";
    const char* separator = "";
    for (const std::string& name : manager.artifacts_) {
        out << separator << name;
        separator = ", ";
    }
    return out << "})";
}

}  // namespace supportalert
}  // namespace agent
