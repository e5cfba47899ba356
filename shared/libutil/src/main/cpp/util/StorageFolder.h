// The folders the agent keeps its logs and the server's configuration in, and
// the files in them: opened by descriptor, judged on the descriptor, never
// through a link another user could plant. Stateless; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/FileDescriptor.h"

namespace util {
namespace file {

// How a folder may be used: SHARED where several users add their own names
// (owned by this user or root, writable by group or others only with the
// sticky bit), OWN where one user keeps what only it reads (this user's, and
// nobody else may write it).
enum class FolderUse { SHARED, OWN };

// Empty when the folder passes for the use, else why, for a log line.
std::string judgeFolder(const struct stat& info, FolderUse use);

// The mode a folder made inside parent gets: shared (01777) when parent is
// shared (others may write it, sticky), else private (0700).
mode_t modeInside(int parent);

// Opens the folder at path from the root (a relative path lies below the
// working folder, which is asked for only then): each folder on the way
// passes the installer's rule (SHARED), the last one passes lastUse; a link is followed
// only when this user or root owns it. With make, missing folders are made:
// the last with lastMode, those above it with aboveMode, each of them with
// modeInside its parent where that mode is 0. Throws util::AprException
// naming the folder that is missing or refused.
FileDescriptor openFolder(const std::string& path, FolderUse lastUse, bool make, mode_t lastMode = 0,
                          mode_t aboveMode = 0);

// Opens the folder name inside parent (one name, no slash) without following
// a link, made with mode when missing and mode is not 0, judged for use.
// path names it in the exception's text. Throws util::AprException.
FileDescriptor openFolderAt(int parent, const std::string& name, const std::string& path, FolderUse use, mode_t mode);

// The whole content of the regular file name inside folder, at most
// maximumBytes; a link, a FIFO or a file another user owns or may write is
// refused without blocking. Throws util::AprException naming path.
std::vector<unsigned char> loadAt(int folder, const std::string& name, const std::string& path,
                                  std::size_t maximumBytes);

// Replaces the file name inside folder whole: written to a fresh temporary
// name beside it (mode), then renamed over it. Throws util::AprException.
void saveAt(int folder, const std::string& name, const std::string& path, const void* data, std::size_t size,
            mode_t mode);

// The names in folder but "." and "..", in the order the folder gives them.
// Throws util::AprException naming path.
std::vector<std::string> listAt(int folder, const std::string& path);

// Whether name inside folder is a regular file (links not followed).
bool isRegularFileAt(int folder, const std::string& name);

}  // namespace file
}  // namespace util
