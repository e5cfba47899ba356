// The agent's single place for path text: normalising, splitting, joining and
// parents, plus creating, inspecting and removing directories and files. Paths
// are byte strings with '/' as separator (a backslash also counts; "X:" and the
// extended-length prefix are understood). Stateless; any thread may call it,
// each with its own APR pool.
#pragma once

#include <string>

#include <apr_file_info.h>
#include <apr_pools.h>

#include "util/FileCallback.h"
#include "util/Result.h"

namespace util {

class Path {
public:
    Path() = delete;

    static bool isRoot(const char* path);
    static bool isRoot(const std::string& path);
    static bool hasUncPrefix(const char* path);
    static size_t rootLength(const char* path);
    static bool isAbsolute(const std::string& path);

    static std::string normalize(const std::string& path);
    static std::string join(const std::string& path, const std::string& base);
    static std::string getFileName(const std::string& path);
    static std::string getParent(const std::string& path, int levels);
    // Splits the text as given (not normalised) into directory (with its final
    // '/'), name and extension (with its dot).
    static void split(const std::string& path, std::string& directory, std::string& name, std::string& extension);
    static int getDepth(const std::string& path);
    // Throws util::AprException "getcwd() failed" when the directory is unknown.
    static std::string getCurrentWorkingDirectory();

    // True when the path names an existing object of a known type; pool may be null.
    static bool exists(const std::string& path, apr_pool_t* pool);
    [[nodiscard]] static bool unlink(const std::string& path);
    [[nodiscard]] static bool rename(const std::string& from, const std::string& to);
    // Removes a file, or a directory tree without following symbolic links:
    // a link is removed, never what it points to, and a mount inside the tree
    // is kept with what lies below it (false then). Needs no recursion.
    [[nodiscard]] static bool removeRecursive(const std::string& path);

    // Creates one directory and sets its permissions exactly. 0 also when a
    // directory is already there (left untouched); a non-directory of that
    // name is a failure.
    [[nodiscard]] static apr_status_t makeDirectory(const std::string& path, apr_fileperms_t permissions,
                                                    apr_pool_t* pool, file::callback callback, bool useCallbackResult);
    // As makeDirectory, creating missing parents first (each gets the callback).
    [[nodiscard]] static apr_status_t makeDirectories(const std::string& path, apr_fileperms_t permissions,
                                                      apr_pool_t* pool, file::callback callback,
                                                      bool useCallbackResult);
    // Creates the directories, or only adjusts the permissions of an existing path.
    [[nodiscard]] static apr_status_t createDirectories(const std::string& path, apr_fileperms_t permissions,
                                                        file::callback callback);

    // Throws util::AprException when the path cannot be examined.
    static apr_fileperms_t getPermissions(const std::string& path, apr_pool_t* pool);
    [[nodiscard]] static apr_status_t setPermissions(const std::string& path, apr_fileperms_t permissions);
    static apr_fileperms_t getNearestPermissions(const std::string& path, apr_pool_t* pool);
    // Permissions for a new file or directory: those of the nearest existing
    // ancestor, with execute added where read is set (directories) or cleared (files).
    static apr_fileperms_t getInheritedPermissions(const std::string& path, bool forDirectory);

    // The canonical absolute path (realpath) in out; a failure leaves out empty
    // and tells the reason in the result's message.
    static Result resolve(const std::string& path, std::string& out);
};

namespace file {
// The normalised temporary directory. Throws util::AprException on failure.
std::string getTempDirectory(apr_pool_t* pool);
}  // namespace file

}  // namespace util
