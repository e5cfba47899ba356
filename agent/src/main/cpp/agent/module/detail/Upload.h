// One support upload: the request's file type and time window, the job that
// sends the archive, and the selection of the files that go into it.
// Configuration files and log files go in as masked private copies, removed
// with the upload. Created on
// the request thread, filled on the task executor, shared by the support
// archive module, its tasks and (weakly) the job's callback.
#pragma once

#include <apr_pools.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/file/FileLists.h"
#include "util/zip/FileToZip.h"

namespace agent {

class Agent;

namespace communication {
class BaseMessageContext;
class FileUploadJob;
}  // namespace communication

namespace module {
namespace detail {

class Upload {
public:
    static constexpr std::int64_t ONE_DAY_MICROS = 86400000000LL;

    // context: a protocols.messages.FileUploadRequest. Throws
    // std::runtime_error for a descriptor that does not unpack or a window
    // that ends before it starts; what creating the job throws.
    Upload(Agent& agent, const communication::BaseMessageContext& context);
    // Destroys the job (joining its thread) and removes the private copies.
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    // Collects the files of the file type and adds them to the job.
    // Requires: the job exists. Throws what collecting or adding throws.
    void addFiles();
    // The artifact directories of one directory chosen by name or by the time
    // in their names, walked whole under prefix + their names.
    void addArtifactDirectories(const std::string& directory, const std::string& prefix, util::zip::FileList& out,
                                apr_pool_t* pool);
    // Widens the window by the host's clock difference to the cluster clock
    // when it exceeds a day (logged); nothing without cluster time.
    void adjustTimestamps();

    std::int32_t getFileTypeId() const { return fileTypeId_; }
    std::int64_t getFrom() const { return from_; }
    std::int64_t getTo() const { return to_; }
    communication::FileUploadJob* getJob() const { return job_.get(); }
    // Destroys the job, which joins its thread. Requires: not on that thread.
    void releaseJob();

    // The window in microseconds for a request in milliseconds, one
    // millisecond wider on each side; saturating. Throws std::runtime_error
    // "SupportArchiveUpload: timestamp mismatch ..." when it ends before it starts.
    static void computeWindow(std::uint64_t timestampFrom, bool hasTo, std::uint64_t timestampTo,
                              std::int64_t nowMicros, std::int64_t& from, std::int64_t& to);
    // Moves `to` later by a positive, `from` earlier by a negative difference
    // (host − server) larger than a day; saturating. True when it moved one.
    static bool widenWindow(std::int64_t hostMicros, std::int64_t serverMicros, std::int64_t& from, std::int64_t& to);

private:
    void collect(const std::string& root, util::file::NameFilter, util::file::NameFilter, const std::string& prefix,
                 bool timeFilter, std::int64_t maxBytes, util::zip::FileList& out, apr_pool_t* pool);
    // Replaces the files of records [first, end) by private copies (0600 in a
    // 0700 directory), masked by agent::maskArchiveFile as settings
    // (configuration) or log lines; an unreadable file is left out.
    void useMaskedCopies(util::zip::FileList& files, std::size_t first, std::size_t end, bool configuration);
    void removeCopies();

    Agent& agent_;
    std::int32_t fileTypeId_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    std::vector<std::string> artifactNames_;
    std::unique_ptr<communication::FileUploadJob> job_;
    std::string copyDirectory_;
    std::vector<std::string> copies_;
};

}  // namespace detail
}  // namespace module
}  // namespace agent
