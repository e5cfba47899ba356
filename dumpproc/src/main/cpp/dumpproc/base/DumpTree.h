// Writing and removing inside a dump directory held as a descriptor: every
// component is opened below it without following a symbolic link, so that a
// link put into the tree (by an extracted archive or by the crashed process's
// user) is stored as a link and never leads a later call out of the tree.
// Stateless; any thread may call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

// Opens the directory at the relative path below parent, creating missing
// components with mode (before the umask); "" opens parent itself. -1 with
// errno when a component is a link or no directory, or cannot be made.
int dumpproc_makeDirectoryBeneath(int parent, const std::string& relative, mode_t mode);
// Opens an existing directory at the relative path below parent, the same way,
// without creating anything.
int dumpproc_openDirectoryBeneath(int parent, const std::string& relative);
// Removes the entry name of parent, with everything below it when it is a
// directory, on descriptors: links are removed, never followed. False when
// something was left. The statuses of the regular files removed are added to
// removed when given.
[[nodiscard]] bool dumpproc_removeTreeAt(int parent, const std::string& name,
                                         std::vector<struct stat>* removed = nullptr);

}  // namespace dumpproc
