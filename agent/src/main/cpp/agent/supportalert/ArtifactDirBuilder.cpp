/*
 * Gathers named artifacts and summary writers in memory and writes them on store into one
 * directory per builder, named after the construction time and the process id. Each pass writes
 * the pending artifacts first and forgets those it has handled, then appends the writers' output
 * to the summary file. Files and subdirectories are opened relative to an already opened directory
 * and their owner is checked on the open descriptor, so a path swapped in between has no effect.
 * Failures are logged and not reported to the caller. Several artifact overloads keep only a
 * pointer, so that data must live until it is stored.
 */
#include "agent/supportalert/ArtifactDirBuilder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "agent/Agent.h"
#include "agent/AgentType.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "agent/supportalert/TrivialSummaryWriter.h"
#include "util/AgentVersion.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/FileDescriptor.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/ProcessThreadId.h"
#include "util/SpinLock.h"
#include "util/StorageFolder.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace supportalert {

namespace {

constexpr const char* DEBUG_FLAG = "debugInstrumentationProblemSupportAlertingNative";
constexpr const char* SUMMARY_NAME = "summary.txt";
constexpr std::uint32_t MAX_STORE_PASSES = 1000;
constexpr mode_t DIRECTORY_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

// The SIGXFSZ action saved by the first live guard of the process.
struct SignalState {
    util::SpinLock lock;
    // Number of live guards; saved holds a meaningful action only while this is above zero.
    unsigned users KESTROVA_GUARDED_BY(lock) = 0;
    struct sigaction saved KESTROVA_GUARDED_BY(lock) {};
};

// A function-local static is built on first use and only once, even when several threads get here
// together.
SignalState& signalState() {
    static SignalState state;
    return state;
}

// Opens the subdirectory `name` of `parent`, creating it (mode 0700) when
// missing. A link, a non-directory or a directory of another user is refused.
util::FileDescriptor openOwnedDirectory(int parent, const char* name, int& error) {
    // Remembered because only a directory made here gets its mode set below; an existing one keeps
    // the mode it has.
    const bool created = mkdirat(parent, name, DIRECTORY_MODE) == 0;
    // An existing entry is no error, as later passes and artifacts with a common subdirectory come
    // here again. The checks below decide whether it can be used.
    if (!created && errno != EEXIST) {
        error = errno;
        return util::FileDescriptor(-1);
    }
    // O_NOFOLLOW covers the last path component only, so name must be a single component; callers
    // split longer names first.
    util::FileDescriptor directory(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        error = errno;
        return directory;
    }
    struct stat status {};
    if (fstat(directory.get(), &status) != 0) {
        error = errno;
        return util::FileDescriptor(-1);
    }
    if (status.st_uid != geteuid()) {
        error = EPERM;
        return util::FileDescriptor(-1);
    }
    if (created) (void)fchmod(directory.get(), DIRECTORY_MODE);  // exact, whatever the umask
    return directory;
}

// Opens a file of this user below `directory` without following a link.
util::FileDescriptor openOwnedFile(int directory, const char* name, int flags, int& error) {
    // As with directories, name must be a single component for O_NOFOLLOW to cover it. The mode
    // argument matters only when flags contain O_CREAT.
    util::FileDescriptor file(openat(directory, name, flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, FILE_MODE));
    if (file.get() < 0) {
        error = errno;
        return file;
    }
    struct stat status {};
    // All three checks report EPERM, so a caller's message doesn't tell them apart.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        error = EPERM;
        return util::FileDescriptor(-1);
    }
    (void)fchmod(file.get(), FILE_MODE);
    return file;
}

// Writes all bytes; false with errno's value in error on a failed write
// (for example EFBIG past the file-size limit).
bool writeAll(int file, const char* data, std::uint64_t size, int& error) {
    // One write may take only part of the data: if 4 of 10 bytes are taken, the next round offers
    // the remaining 6. A size of zero succeeds without any write.
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        if (written < 0) {
            // A signal came before anything was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::uint64_t>(written);
    }
    return true;
}

// The components of a relative name, "." and empty ones dropped.
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(name);
    // "a//./b" gives a and b, and "logs/" gives just logs. A ".." is kept, so that acceptName can
    // see it and refuse the name.
    while (std::getline(in, part, '/')) {
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

std::string installerVersionOf(Agent& agent) { return agent.getInstallerVersion().toString(); }

}  // namespace

// Ignores SIGXFSZ while a guard lives. By default that signal ends the process when a write passes
// the file-size limit; ignored, the write fails with EFBIG and writeAll can report it.
ArtifactDirBuilder::ScopedSignalHandler::ScopedSignalHandler() {
    SignalState& state = signalState();
    util::LockGuard guard(state.lock);
    // Signal actions belong to the whole process, so only the first guard saves and replaces the
    // action. A second one saving again would record the ignoring action as the one to restore.
    if (state.users++ == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)sigaction(SIGXFSZ, &ignore, &state.saved);
    }
}

ArtifactDirBuilder::ScopedSignalHandler::~ScopedSignalHandler() {
    SignalState& state = signalState();
    util::LockGuard guard(state.lock);
    // Guards may end in any order: with A and B alive, the end of A just lowers the count to 1,
    // and the end of B restores the action saved by A.
    if (--state.users == 0) {
        (void)sigaction(SIGXFSZ, &state.saved, nullptr);
    }
}

ArtifactDirBuilder::ArtifactDirBuilder(const std::string& baseDirectory, const std::string& summaryTitle, Agent& agent,
                                       util::FlagRegistry& flagRegistry, util::Log* log, Clock clock)
    : ArtifactDirBuilder(baseDirectory, summaryTitle, getAgentTypeName(agent.getAgentType()), installerVersionOf(agent),
                         flagRegistry, log, clock) {}

// Does the real set-up from ready strings, so a builder can be made without an Agent; the other
// constructor only looks the two strings up.
ArtifactDirBuilder::ArtifactDirBuilder(const std::string& baseDirectory, const std::string& summaryTitle,
                                       const std::string& agentType, const std::string& installerVersion,
                                       util::FlagRegistry& flagRegistry, util::Log* log, Clock clock)
    : baseDirectory_(baseDirectory),
      summaryTitle_(summaryTitle),
      agentType_(agentType),
      agentVersion_(util::version::getFullVersion()),
      installerVersion_(installerVersion),
      log_(log),
      debugFlag_(flagRegistry.getBoolFlag(DEBUG_FLAG, false)) {
    // Fixed once here, so that every store of this builder aims at the same directory name. A null
    // clock means the current APR time.
    timestampName_ = formatDirectoryTimestamp(clock != nullptr ? clock() : apr_time_now());
}

ArtifactDirBuilder::~ArtifactDirBuilder() = default;

// Keeps artifacts below the artifact directory. Refused are an empty name, one starting with "/",
// one without a real component such as "./", and one with a ".." component such as "a/../b". A
// name like "a..b" passes, since only a whole component counts.
bool ArtifactDirBuilder::acceptName(const std::string& name) const {
    const std::vector<std::string> parts = components(name);
    bool accepted = !name.empty() && name[0] != '/' && !parts.empty();
    for (const std::string& part : parts) {
        if (part == "..") accepted = false;
    }
    if (!accepted) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "refusing support alert artifact '%s': not a relative name below "
                      "the artifact directory",
                      name.c_str());
    }
    return accepted;
}

// Records a pointer into text without copying it: the caller must keep the string alive and
// unchanged until store has handled the artifact.
void ArtifactDirBuilder::addArtifact(const std::string& name, const std::string& text) {
    if (!acceptName(name)) return;
    artifacts_.push_back(SupportAlertArtifact{name, text.data(), text.size(), true});
}

// Here too only the pointer is kept. Null data or a zero size is accepted and later yields no
// file, though the name's subdirectories are still created.
void ArtifactDirBuilder::addArtifact(const std::string& name, const void* data, std::uint64_t size) {
    if (!acceptName(name)) return;
    artifacts_.push_back(SupportAlertArtifact{name, static_cast<const char*>(data), size, false});
}

void ArtifactDirBuilder::addArtifact(const std::string& name, const std::vector<char>& bytes) {
    // An empty vector leaves no entry at all, so not even its subdirectories are created.
    if (bytes.empty()) return;
    addArtifact(name, bytes.data(), bytes.size());
}

// For strings the caller gives away: the text moves into textCopies_ and the artifact points
// there.
void ArtifactDirBuilder::addArtifact(const std::string& name, std::string&& text) {
    if (!acceptName(name)) return;
    textCopies_.push_back(std::move(text));
    // The pointer is taken after the move, because a short string keeps its characters inside the
    // object and they change address with it. For the same reason elements of textCopies_ must
    // stay in place while artifacts point at them.
    const std::string& copy = textCopies_.back();
    artifacts_.push_back(SupportAlertArtifact{name, copy.data(), copy.size(), true});
}

void ArtifactDirBuilder::addSummaryEntry(const std::string& text) {
    summaryWriters_.push_back(std::make_shared<TrivialSummaryWriter>(text));
}

void ArtifactDirBuilder::addSummaryWriter(std::shared_ptr<ArtifactSummaryWriter> writer) {
    // A null writer is left out here because writeSummary calls each one without a check.
    if (writer) summaryWriters_.push_back(std::move(writer));
}

// Used for messages and for the existence test in store. openArtifactDirectory builds the last
// component by itself, so both must form the name in the same way.
std::string ArtifactDirBuilder::getDirectoryPath() const {
    return baseDirectory_ + "/" + timestampName_ + "_" + std::to_string(util::getpid());
}

bool ArtifactDirBuilder::debugEnabled() const {
    return debugFlag_->get() && log_ != nullptr && log_->isEnabled(util::Log::LOG_DEBUG);
}

// The reason is printed as a number because it can be an APR status from openFolder as well as an
// errno value.
void ArtifactDirBuilder::warnDirectory(const std::string& path, int error) const {
    KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "unable to create directory '%s', reason: %d", path.c_str(), error);
}

void ArtifactDirBuilder::store() {
    // With no directory configured the alert would land directly below "/".
    if (baseDirectory_.empty() || util::Path::isRoot(util::Path::normalize(baseDirectory_))) {
        // Warned about once per builder, however often store is called.
        if (!baseWarned_) {
            baseWarned_ = true;
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                          "no directory for support alerts configured, alert '%s' not written", summaryTitle_.c_str());
        }
        return;
    }
    const std::string path = getDirectoryPath();
    // The first pass may create the directory; later ones go on only while it exists. Once it has
    // been removed, or if the first pass could not create it, further calls write nothing. The
    // pass limit also bounds how often the summary can grow.
    if (storeCount_ != 0 && (storeCount_ > MAX_STORE_PASSES || !util::Path::exists(path, nullptr))) return;
    if (debugEnabled()) {
        log_->logf(util::Log::LOG_DEBUG, "trying to store instrumentation failure to: '%s'", path.c_str());
    }
    ++storeCount_;
    // The summary comes second and opens the directory by itself, so it is attempted even when
    // there were no artifacts or they failed.
    writeArtifacts(path);
    writeSummary(path);
}

util::FileDescriptor ArtifactDirBuilder::openArtifactDirectory(int& error) const {
    // Private, or shared where the storage is; one another user made or may
    // write is refused.
    util::FileDescriptor base(-1);
    try {
        base = util::file::openFolder(baseDirectory_, util::file::FolderUse::SHARED, true);
    } catch (const util::AprException& e) {
        // The exception becomes a status, so callers see one kind of failure: a negative
        // descriptor with error set. base still holds -1 here because the assignment never took
        // place.
        error = e.getStatus();
        return base;
    }
    const std::string name = timestampName_ + "_" + std::to_string(util::getpid());
    return openOwnedDirectory(base.get(), name.c_str(), error);
}

void ArtifactDirBuilder::writeArtifacts(const std::string& path) {
    if (artifacts_.empty()) return;
    int error = 0;
    const util::FileDescriptor directory = openArtifactDirectory(error);
    if (directory.get() < 0) {
        warnDirectory(path, error);
        return;
    }
    // Counts the artifacts that are finished with, whether written, empty or failed on their own
    // file; they are removed at the end.
    std::size_t handled = 0;
    for (; handled < artifacts_.size(); ++handled) {
        const SupportAlertArtifact& artifact = artifacts_[handled];
        const std::vector<std::string> parts = components(artifact.name);
        util::FileDescriptor parent(-1);
        bool failed = false;
        // Walks all components but the last. For "a/b/c.txt" it opens a below the artifact
        // directory and b below a, and c.txt is then opened in b. A name without a slash leaves
        // parent at -1, which stands for the artifact directory itself.
        for (std::size_t i = 0; i + 1 < parts.size() && !failed; ++i) {
            parent = openOwnedDirectory(parent.get() >= 0 ? parent.get() : directory.get(), parts[i].c_str(), error);
            failed = parent.get() < 0;
        }
        if (failed) {
            warnDirectory(path, error);
            // Leaves without counting this artifact, so it and those after it stay for a later
            // pass. With three artifacts and a failure at the second, handled is 1 and two remain.
            break;
        }
        if (artifact.data == nullptr || artifact.size == 0) continue;
        const std::string filePath = path + "/" + artifact.name;
        if (debugEnabled()) log_->logf(util::Log::LOG_DEBUG, "outputFilename: '%s'", filePath.c_str());
        const util::FileDescriptor file = openOwnedFile(parent.get() >= 0 ? parent.get() : directory.get(),
                                                        parts.back().c_str(), O_CREAT | O_TRUNC, error);
        if (file.get() < 0) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "unable to open support alert artifact '%s': %s",
                          filePath.c_str(), std::strerror(error));
            // Unlike a directory failure, this gives up only this artifact: continue counts it as
            // handled, so it isn't tried again.
            continue;
        }
        if (debugEnabled()) {
            // The cast matches %lu, as a 64-bit unsigned type isn't unsigned long on every
            // platform.
            log_->logf(util::Log::LOG_DEBUG, "writing class file with size: '%lu'",
                       static_cast<unsigned long>(artifact.size));
        }
        // A failed write leaves the bytes written so far in the file, and the artifact still
        // counts as handled.
        if (!writeAll(file.get(), artifact.data, artifact.size, error)) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "unable to write support alert artifact '%s': %s",
                          filePath.c_str(), std::strerror(error));
        }
    }
    artifacts_.erase(artifacts_.begin(), artifacts_.begin() + static_cast<std::ptrdiff_t>(handled));
}

void ArtifactDirBuilder::writeSummaryHeader(std::ostream& out) const {
    // Without a title the header starts with the agentType line instead of a blank one.
    if (!summaryTitle_.empty()) out << summaryTitle_ << '\n';
    out << "agentType: " << agentType_ << '\n';
    out << "agentVersion: " << agentVersion_ << '\n';
    out << "installerVersion: " << installerVersion_ << '\n';
}

// Appends the output of all writers to the summary. The writers stay registered afterwards, unlike
// handled artifacts, so each pass runs them again.
void ArtifactDirBuilder::writeSummary(const std::string& path) {
    int error = 0;
    const util::FileDescriptor directory = openArtifactDirectory(error);
    if (directory.get() < 0) {
        warnDirectory(path, error);
        return;
    }
    const std::string summaryPath = path + "/" + SUMMARY_NAME;
    if (debugEnabled()) log_->logf(util::Log::LOG_DEBUG, "writing summary to: '%s'", summaryPath.c_str());
    bool existed = true;
    // Tried without O_CREAT first, to learn whether the file is already there; that decides about
    // the header.
    util::FileDescriptor file = openOwnedFile(directory.get(), SUMMARY_NAME, O_APPEND, error);
    if (file.get() < 0 && error == ENOENT) {
        existed = false;
        // O_EXCL makes this fail if something else created the file since the first try, so a
        // header is written only to a file made right here.
        file = openOwnedFile(directory.get(), SUMMARY_NAME, O_APPEND | O_CREAT | O_EXCL, error);
    }
    if (file.get() < 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "unable to open support alert summary '%s': %s",
                      summaryPath.c_str(), std::strerror(error));
        return;
    }
    // Collected in memory first: the writers need only a stream, and the file gets everything from
    // one writeAll call with one place to report an error.
    std::ostringstream text;
    // Written once at the top of a new file; later passes append below it.
    if (!summaryWriters_.empty() && !existed) writeSummaryHeader(text);
    for (const std::shared_ptr<ArtifactSummaryWriter>& writer : summaryWriters_) {
        writer->write(text);
        text << '\n';
    }
    const std::string bytes = text.str();
    if (!writeAll(file.get(), bytes.data(), bytes.size(), error)) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "unable to write support alert summary '%s': %s",
                      summaryPath.c_str(), std::strerror(error));
    }
}

}  // namespace supportalert
}  // namespace agent
