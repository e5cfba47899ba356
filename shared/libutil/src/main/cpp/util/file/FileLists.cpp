/*
 * Walks a directory tree, turning each matching file into an archive entry, and cuts file names
 * out of paths. The walk carries the disk path and the archive prefix down side by side, so both
 * grow by the same child name.
 */
#include "util/file/FileLists.h"

#include <apr_file_info.h>

#include <memory>

namespace util {
namespace file {

void listFilesRecursive(const std::string& dir, NameFilter fileFilter, NameFilter dirFilter, apr_time_t low,
                        apr_time_t high, zip::FileList& out, const std::string& prefix, apr_pool_t* pool,
                        bool useWindow, int64_t endOffset) {
    apr_dir_t* directory = nullptr;
    if (apr_dir_open(&directory, dir.c_str(), pool) != APR_SUCCESS) return;
    // Closes the directory on every way out, including an exception while an entry is built. It
    // stays open during the recursion below, so one handle is held per level.
    struct Closer {
        apr_dir_t* directory;
        ~Closer() { apr_dir_close(directory); }
    } closer{directory};
    apr_finfo_t info;
    while (apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_CTIME | APR_FINFO_MTIME, directory) == APR_SUCCESS) {
        const char* name = info.name;
        if (name == nullptr) continue;
        if (info.filetype == APR_REG && fileFilter(name)) {
            // Both ends are excluded: with low 100 and high 200, times 101 to 199 pass.
            if (useWindow && !(low < info.mtime && info.mtime < high)) continue;
            std::unique_ptr<zip::FileToZip> file(new zip::FileToZip());
            file->path = dir + '/' + name;
            file->modificationTime = info.mtime;
            file->nameInZip = prefix + '/' + name;
            file->startOffset = 0;
            file->endOffset = endOffset;
            out.push_back(std::move(file));
        } else if (info.filetype == APR_DIR && dirFilter(name) && name[0] != '.') {
            const std::string child(name);
            listFilesRecursive(dir + '/' + child, fileFilter, dirFilter, low, high, out, prefix + '/' + child, pool,
                               useWindow, endOffset);
        }
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.log" gives "b.log"; "/a/" gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace file
}  // namespace util
