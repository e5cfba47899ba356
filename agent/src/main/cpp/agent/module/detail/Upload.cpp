/*
 * Selects the files for one upload request and hands them to the job that sends them. The
 * constructor decodes the request, derives the time window from_ to to_ and creates the job;
 * addFiles later lists files by type, replaces logs and configuration of a support archive with
 * masked copies, and adds the result to the job. The copies lie in a private temporary directory
 * that lives as long as the upload. addFiles needs the job, so it has to run before releaseJob.
 */
#include "agent/module/detail/Upload.h"

#include <apr_file_info.h>
#include <apr_time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "agent/communication/AutoPointer.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/module/FileUpload.h"
#include "agent/module/detail/SupportArchiveFilters.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/AprPool.h"
#include "util/ConfigDirectory.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/SecretValues.h"
#include "util/file/FileLists.h"

namespace agent {
namespace module {
namespace detail {

namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
// 1 MiB (1024 * 1024), the size limit passed along for each host agent configuration file.
constexpr std::int64_t HOST_CONFIG_MAX_BYTES = 1048576;
// 512 KiB (512 * 1024).
constexpr std::int32_t DEFAULT_CHUNK_SIZE = 524288;

// The request carries unsigned times; a plain cast would turn one above MAX into a negative
// number, that is, a time before 1970.
std::int64_t saturate(std::uint64_t value) { return value > static_cast<std::uint64_t>(MAX) ? MAX : value; }

// A sum can overflow only when both operands have the same sign, so the sign of b tells which end
// to stop at: add(MAX, 1) is MAX, add(MIN, -1) is MIN.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? MAX : MIN) : sum;
}

// Stops at the limits as well: from 9223372036854776 ms on, the result is MAX.
std::int64_t toMicros(std::int64_t millis) {
    std::int64_t micros;
    return __builtin_mul_overflow(millis, 1000, &micros) ? (millis > 0 ? MAX : MIN) : micros;
}

// For log lines only; a time that cannot be formatted becomes an empty text.
std::string localTime(std::int64_t micros) {
    char text[APR_CTIME_LEN];
    return apr_ctime(text, static_cast<apr_time_t>(micros)) == APR_SUCCESS ? std::string(text) : std::string();
}

}  // namespace

// Throws when the descriptor cannot be decoded or the window is reversed. The job is created last,
// so no job exists in either case.
Upload::Upload(Agent& agent, const communication::BaseMessageContext& context) : agent_(agent) {
    const auto* request = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(context.message);
    fileTypeId_ = request->filetypeid;
    communication::MessageAllocator& allocator = *context.allocator;
    // The descriptor is a message of its own, carried as bytes inside the request. Unpacking gives
    // null for malformed bytes or when the allocator fails.
    Protocols__Messages__SupportArchiveDescriptor* descriptor = protocols__messages__support_archive_descriptor__unpack(
        allocator.getProtobufCAllocator(), request->filedescriptor.len, request->filedescriptor.data);
    if (descriptor == nullptr) {
        throw std::runtime_error("SupportArchiveUpload: can't get support archive descriptor len=" +
                                 std::to_string(request->filedescriptor.len));
    }
    // Holds the descriptor for the rest of the constructor, so that computeWindow may throw
    // without leaving it allocated.
    communication::AutoPointer holder(allocator, descriptor, communication::AutoPointer::Kind::MESSAGE);
    // The names are copied because the descriptor does not outlive the constructor. Their bytes
    // are taken as they are and later compared with directory names.
    for (std::size_t i = 0; i < descriptor->n_artifactnames; ++i) {
        const Protocols__Dispatching__String* name = descriptor->artifactnames[i];
        if (name != nullptr && name->has_value) {
            artifactNames_.emplace_back(reinterpret_cast<const char*>(name->value.data), name->value.len);
        }
    }
    // Logged before computeWindow, so the requested times are on record even if the window is then
    // refused.
    util::Log* log = agent.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        const std::string to =
            descriptor->has_timestampto ? localTime(toMicros(saturate(descriptor->timestampto))) : std::string("NOW");
        const std::string line = "Requested " + fileTypeName(fileTypeId_) + " from " +
                                 localTime(toMicros(saturate(descriptor->timestampfrom))) + " to " + to;
        log->log(util::Log::LOG_INFO, line.c_str());
    }
    computeWindow(descriptor->timestampfrom, descriptor->has_timestampto, descriptor->timestampto, apr_time_now(),
                  from_, to_);
    adjustTimestamps();

    const std::int32_t server = request->has_requestingserver ? request->requestingserver : 0;
    // 0 and -1 are not looked up as collectors. Server 7 becomes Collector(7) if it is among the
    // dump-supporting collectors, otherwise Server(7).
    const bool collector = server != 0 && server != -1 && agent.getDumpSupportingCollectors().count(server) > 0;
    const communication::Target target =
        collector ? communication::Target::Collector(server) : communication::Target::Server(server);
    // A chunk size the server left at 0 or below would stop every chunk.
    const std::int32_t chunkSize = request->chunksize > 0 ? request->chunksize : DEFAULT_CHUNK_SIZE;
    job_.reset(new communication::FileUploadJob(agent, context.messageId, request->has_handleid ? request->handleid : 0,
                                                target, chunkSize));
    job_->setArtifactNames(artifactNames_);
}

// The job goes first: it was given the paths of the copies and could still be reading them.
Upload::~Upload() {
    job_.reset();
    removeCopies();
}

// Ends the job early; the masked copies stay until the destructor.
void Upload::releaseJob() { job_.reset(); }

// Turns milliseconds into a microsecond window that is one millisecond wider at both ends. A
// request from 5000 to 6000 gives 4999000 to 6001000, so an artifact stamped exactly 5000 ms
// passes the test "time > from". Huge times stop at the limits instead of wrapping round.
void Upload::computeWindow(std::uint64_t timestampFrom, bool hasTo, std::uint64_t timestampTo, std::int64_t nowMicros,
                           std::int64_t& from, std::int64_t& to) {
    from = add(toMicros(saturate(timestampFrom)), -1000);
    bool check = true;
    if (hasTo) {
        to = toMicros(add(saturate(timestampTo), 1));
    } else {
        to = nowMicros;
        // A host clock before 1970 gives no usable end, so the window is left open and the order
        // check is skipped.
        if (to < 0) {
            to = MAX;
            check = false;
        }
    }
    // Because of the widening, a reversal of up to 2 ms still passes: from 5002 to 5000 gives
    // 5001000 for both ends. From 6000 to 5000 throws.
    if (check && from > to) {
        throw std::runtime_error("SupportArchiveUpload: timestamp mismatch from=" + std::to_string(timestampFrom) +
                                 ", has_to=" + (hasTo ? "1" : "0") + ", to=" + std::to_string(timestampTo));
    }
}

// Extends the window on one side when the clocks differ by more than a day, so that it covers the
// requested period in either clock. With the host two days ahead, to moves two days later; with
// the host two days behind, the difference is negative and from moves two days earlier. A
// difference of exactly one day changes nothing and returns false.
bool Upload::widenWindow(std::int64_t hostMicros, std::int64_t serverMicros, std::int64_t& from, std::int64_t& to) {
    std::int64_t difference;
    // On overflow the difference stops at the limit with the right sign, so the comparison below
    // still holds.
    if (__builtin_sub_overflow(hostMicros, serverMicros, &difference))
        difference = hostMicros > serverMicros ? MAX : MIN;
    if (difference >= -ONE_DAY_MICROS && difference <= ONE_DAY_MICROS) return false;
    if (difference > 0) {
        to = add(to, difference);
    } else {
        from = add(from, difference);
    }
    return true;
}

void Upload::adjustTimestamps() {
    ClusterTimeProvider* clusterClock = agent_.getClusterTimeProvider();
    // Without cluster time the server's clock is unknown; the window stays.
    if (clusterClock == nullptr || !clusterClock->hasClusterTime()) return;
    const std::int64_t host = apr_time_now();
    const std::int64_t server = clusterClock->getTimeMicros();
    // Kept for the log line, since widenWindow changes the members in place.
    const std::int64_t oldFrom = from_;
    const std::int64_t oldTo = to_;
    if (!widenWindow(host, server, from_, to_)) return;
    util::Log* log = agent_.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        const std::string line =
            "Adjusting server timestamps because difference between server and host exceeds one day.Server time: " +
            std::to_string(server / 1000) + "Host time: " + std::to_string(host / 1000) +
            "Request from: " + localTime(oldFrom) + " adjusted to: " + localTime(from_) +
            "Request to: " + localTime(oldTo) + " adjusted to: " + localTime(to_);
        log->log(util::Log::LOG_INFO, line.c_str());
    }
}

// Lists one tree with the upload's window. timeFilter tells whether the window applies, and a
// negative maxBytes stands for the whole file. An empty root adds nothing.
void Upload::collect(const std::string& root, util::file::NameFilter fileFilter, util::file::NameFilter dirFilter,
                     const std::string& prefix, bool timeFilter, std::int64_t maxBytes, util::zip::FileList& out,
                     apr_pool_t* pool) {
    if (root.empty()) return;
    util::file::listFilesRecursive(root, fileFilter, dirFilter, from_, to_, out, prefix, pool, timeFilter,
                                   maxBytes < 0 ? util::zip::FileToZip::WHOLE_FILE : maxBytes);
}

// Runs on the task executor. Each case only fills the list; the job receives the files in the loop
// at the end, after masking has swapped paths and dropped entries.
void Upload::addFiles() {
    if (!job_) throw std::logic_error("uploadJob != 0");
    util::AprPool pool;
    Configuration& configuration = agent_.getConfiguration();
    const std::string logDirectory = configuration.getLogDirectory(pool.get()).toStdString();
    const std::string storageLogDirectory = configuration.getStorageLogDirectory(pool.get()).toStdString();
    util::zip::FileList files;
    switch (fileTypeId_) {
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE: {
            collect(logDirectory, isLogFile, isAgentTypeDirectory, "logs", true, -1, files, pool.get());
            // Log lines of other processes and of earlier runs may hold what this one holds.
            useMaskedCopies(files, 0, files.size(), false);
            // Taken after the logs were masked, because masking can erase entries and so shift the
            // indexes.
            const std::size_t firstConfiguration = files.size();
            const std::string configDirectory = configuration.getConfigDirectory(pool.get()).toStdString();
            // Configuration is collected without the time filter: a file last changed before the
            // window can still be in force.
            collect(configDirectory, isConfigEntry, isConfigEntry, "conf", false, -1, files, pool.get());
            const std::string storageConfigDirectory =
                configuration.getStorageConfigDirectory(pool.get()).toStdString();
            // When both settings name the same directory, a second pass would list each file
            // twice.
            if (storageConfigDirectory != configDirectory) {
                collect(storageConfigDirectory, isConfigEntry, isConfigEntry, "runtime_conf", false, -1, files,
                        pool.get());
            }
            collect(util::getAgentConfigDirectory(), isHostConfigEntry, isHostConfigEntry, "app_conf", false,
                    HOST_CONFIG_MAX_BYTES, files, pool.get());
            // One call covers the configuration trees collected above, masked as settings; the log
            // trees before and after are masked as logs.
            useMaskedCopies(files, firstConfiguration, files.size(), true);
            if (storageLogDirectory != logDirectory) {
                const std::size_t firstLog = files.size();
                collect(storageLogDirectory, isLogFile, isAgentTypeDirectory, "vemor_logs", true, -1, files,
                        pool.get());
                useMaskedCopies(files, firstLog, files.size(), false);
            }
            break;
        }
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_ARTIFACTS:
            addArtifactDirectories(configuration.getSupportAlertsDirectory(pool.get()).toStdString(), "supportalerts/",
                                   files, pool.get());
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_DIAGNOSTICFILES:
            collect(logDirectory, isDiagnosticFile, isDiagnosticDirectory, "logs", true, -1, files, pool.get());
            if (storageLogDirectory != logDirectory) {
                collect(storageLogDirectory, isDiagnosticFile, isDiagnosticDirectory, "vemor_logs", true, -1, files,
                        pool.get());
            }
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__CRASH_ALERT:
            addArtifactDirectories(configuration.getCrashReportsDirectory(pool.get()).toStdString(), "crashalerts/",
                                   files, pool.get());
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__MEMORY_DUMP:
            addArtifactDirectories(configuration.getMemoryDumpDirectory(pool.get()).toStdString(), "memorydump/", files,
                                   pool.get());
            break;
        default:
            break;
    }
    for (const std::unique_ptr<util::zip::FileToZip>& file : files) {
        // The job takes -1 for a whole file, while the list uses WHOLE_FILE; other end offsets
        // serve as the length, since the start is 0.
        const std::int64_t length = file->endOffset == util::zip::FileToZip::WHOLE_FILE ? -1 : file->endOffset;
        // A file gone since it was listed is logged by the archive and left out.
        static_cast<void>(job_->addFile(file->path, file->nameInZip, 0, length));
    }
}

// Takes whole artifact directories: those named in the request, or, when it names none, those
// whose name carries a time within the window. A directory that is missing or cannot be opened
// adds nothing.
void Upload::addArtifactDirectories(const std::string& directory, const std::string& prefix, util::zip::FileList& out,
                                    apr_pool_t* pool) {
    apr_dir_t* handle = nullptr;
    if (directory.empty() || apr_dir_open(&handle, directory.c_str(), pool) != APR_SUCCESS) return;
    // Closes the handle on an exception as well, while the pool it came from still exists.
    struct Closer {
        apr_dir_t* handle;
        ~Closer() { apr_dir_close(handle); }
    } closer{handle};
    apr_finfo_t info;
    while (apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_TYPE, handle) == APR_SUCCESS) {
        // Skips plain files, "." and "..", and hidden directories.
        if (info.name == nullptr || info.filetype != APR_DIR || info.name[0] == '.') continue;
        const std::string name(info.name);
        bool taken = false;
        // The requested names are only compared with entries found here and not joined into a
        // path, so a name with a slash matches nothing.
        if (!artifactNames_.empty()) {
            for (const std::string& wanted : artifactNames_) taken = taken || wanted == name;
        } else {
            apr_time_t time = 0;
            std::uint64_t processId = 0;
            // The lower end is excluded and the upper included, which is what computeWindow's
            // extra millisecond allows for. A name that cannot be parsed is not taken.
            taken = supportalert::parseDirectoryName(name, time, processId) && time > from_ && time <= to_;
        }
        if (taken) {
            // The choice was made by the directory's name, so its files are listed whatever their
            // own times; the zeros are unused with the time filter off.
            util::file::listFilesRecursive(directory + "/" + name, acceptAll, acceptAll, 0, 0, out, prefix + name, pool,
                                           false, util::zip::FileToZip::WHOLE_FILE);
        }
    }
}

// Points the entries from first up to, but not including, end at masked copies. Entries that
// cannot be copied are erased, so the list may shrink and indexes the caller took beyond first are
// no longer valid.
void Upload::useMaskedCopies(util::zip::FileList& files, std::size_t first, std::size_t end, bool configuration) {
    if (first >= end) return;
    // Created once per upload and shared by later calls. mkdtemp replaces the X characters in
    // place and makes the directory accessible to its owner only.
    if (copyDirectory_.empty()) {
        util::AprPool pool;
        std::string pattern = util::file::getTempDirectory(pool.get()) + "/kestrova-supportarchive-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a private directory for copies");
        copyDirectory_ = pattern;
    }
    // i moves on only when an entry is kept. If entry 1 of three is erased, the former entry 2 now
    // stands at 1 and end drops from 3 to 2, so it is handled next.
    for (std::size_t i = first; i < end;) {
        util::zip::FileToZip& file = *files[i];
        // Numbered names keep equal file names from different trees apart. nameInZip is untouched,
        // so the archive still shows the original name.
        const std::string copy = copyDirectory_ + "/" + std::to_string(copies_.size());
        std::string text;
        // A symbolic link as the last path component is refused, and the type is checked on the
        // open descriptor, so the check and the reads concern the same file.
        const int source = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        bool readable = source >= 0 && ::fstat(source, &status) == 0 && S_ISREG(status.st_mode);
        if (readable) {
            // The loop compares sizes with this number directly, so WHOLE_FILE has to be larger
            // than any file. With a limit of 1048576 the buffer of 65536 bytes is filled at most
            // 16 times when each read is full.
            const std::int64_t limit = file.endOffset;
            char buffer[65536];
            while (static_cast<std::int64_t>(text.size()) < limit) {
                const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(sizeof buffer), limit - static_cast<std::int64_t>(text.size())));
                const ssize_t count = ::read(source, buffer, wanted);
                // A read error drops the file even if part of it was already read; reaching the
                // end early is no error.
                if (count < 0) {
                    readable = false;
                    break;
                }
                if (count == 0) break;
                text.append(buffer, static_cast<std::size_t>(count));
            }
        }
        if (source >= 0) ::close(source);
        bool written = false;
        if (readable) {
            // Masks the complete text at once, so a value that straddles two reads is seen in one
            // piece.
            const std::string masked = maskArchiveFile(text, configuration ? ArchiveFile::SETTINGS : ArchiveFile::LOG);
            // O_EXCL makes the open fail if the name already exists, and mode 0600 limits the copy
            // to its owner.
            const int target = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (target >= 0) {
                // Recorded before writing, so that a partly written copy is deleted later too and
                // its number is not used again.
                copies_.push_back(copy);
                written = ::write(target, masked.data(), masked.size()) == static_cast<ssize_t>(masked.size());
                // close comes first in the expression so that it also runs after a failed or short
                // write; either failure leaves the file out.
                written = ::close(target) == 0 && written;
            }
        }
        if (written) {
            file.path = copy;
            // Masking may change the length, and the size limit was already applied while reading,
            // so the copy is sent whole.
            file.endOffset = util::zip::FileToZip::WHOLE_FILE;
            ++i;
        } else {
            // An unreadable file is left out rather than sent unmasked.
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
        }
    }
}

// The files go first because rmdir removes only an empty directory. Errors are ignored, and
// clearing both members makes a second call do nothing.
void Upload::removeCopies() {
    for (const std::string& copy : copies_) ::unlink(copy.c_str());
    copies_.clear();
    if (!copyDirectory_.empty()) ::rmdir(copyDirectory_.c_str());
    copyDirectory_.clear();
}

}  // namespace detail
}  // namespace module
}  // namespace agent
