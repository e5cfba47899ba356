/*
 * Adds up file sizes with a stack of directories still to visit, so a deep tree costs heap memory
 * and not call depth. Entries are judged by their own status, so links add nothing and cannot lead
 * into a cycle.
 */
#include "agent/supportalert/DirectoryTreeSize.h"

#include <exception>
#include <vector>

#include "agent/filesystem/DirectoryIteratorInterface.h"
#include "agent/filesystem/FileType.h"

namespace agent {
namespace supportalert {

std::uint64_t directoryTreeSize(const filesystem::path_type& directory, filesystem::FilesystemInterface& files) {
    std::uint64_t total = 0;
    std::vector<filesystem::path_type> pending{directory};
    bool top = true;
    while (!pending.empty()) {
        const filesystem::path_type current = pending.back();
        pending.pop_back();
        try {
            std::unique_ptr<filesystem::DirectoryIteratorInterface> listing = files.listDirectory(current);
            while (boost::optional<filesystem::path_type> entry = listing->next()) {
                const filesystem::file_type type = files.symlinkStatus(*entry);
                if (type == filesystem::file_type::regular_file) {
                    total += files.fileSize(*entry);
                } else if (type == filesystem::file_type::directory_file) {
                    pending.push_back(*entry);
                }
            }
        } catch (const std::exception&) {
            // A failure below the top ends only that directory's listing: sizes already added stay
            // in the total, and subdirectories already pushed are still visited.
            if (top) throw;
        }
        top = false;
    }
    return total;
}

}  // namespace supportalert
}  // namespace agent
