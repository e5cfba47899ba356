// An abstract file-system service for the support-alert code: list, open,
// query, move, create and remove. Implementations say which threads may call.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/filesystem/DirectoryIteratorInterface.h"
#include "agent/filesystem/FileInterface.h"
#include "agent/filesystem/FileType.h"
#include "agent/filesystem/PathType.h"

namespace agent {
namespace filesystem {

class FilesystemInterface {
public:
    virtual ~FilesystemInterface() = default;
    virtual std::unique_ptr<DirectoryIteratorInterface> listDirectory(const path_type& path) = 0;
    virtual std::unique_ptr<FileInterface> openFile(const path_type& path) = 0;
    virtual uint64_t fileSize(const path_type& path) = 0;
    virtual void remove_all(const path_type& path) = 0;
    // Follows symbolic links.
    virtual file_type status(const path_type& path) = 0;
    // The link itself.
    virtual file_type symlinkStatus(const path_type& path) = 0;
    virtual bool exists(const path_type& path) = 0;
    virtual void move_file(const path_type& from, const path_type& to) = 0;
    // An existing directory is success.
    virtual void create_directory(const path_type& path) = 0;
};

}  // namespace filesystem
}  // namespace agent
