// The filesystem interface over APR and util::Path. Owns one APR pool for
// its queries and iterators (drop iterators first); one thread at a time.
#pragma once

#include <apr_file_info.h>

#include "agent/filesystem/FilesystemInterface.h"
#include "util/AprPool.h"

namespace agent {
namespace filesystem {

class AprFilesystem : public FilesystemInterface {
public:
    // rwxr-xr-x: the directories of shared, non-secret data.
    static constexpr apr_fileperms_t DEFAULT_DIRECTORY_PERMISSIONS = 0x0755;
    // rwx------: directories that hold application data (dumps).
    static constexpr apr_fileperms_t PRIVATE_DIRECTORY_PERMISSIONS = 0x0700;

    // New directories get exactly these APR permissions, whatever the umask.
    explicit AprFilesystem(apr_fileperms_t directoryPermissions = DEFAULT_DIRECTORY_PERMISSIONS);

    std::unique_ptr<DirectoryIteratorInterface> listDirectory(const path_type& path) override;
    std::unique_ptr<FileInterface> openFile(const path_type& path) override;
    uint64_t fileSize(const path_type& path) override;
    void remove_all(const path_type& path) override;
    file_type status(const path_type& path) override;
    file_type symlinkStatus(const path_type& path) override;
    bool exists(const path_type& path) override;
    void move_file(const path_type& from, const path_type& to) override;
    void create_directory(const path_type& path) override;

private:
    apr_finfo_t getFileInfo(const path_type& path, apr_int32_t wanted);

    util::AprPool pool_;
    apr_fileperms_t directoryPermissions_;
};

}  // namespace filesystem
}  // namespace agent
