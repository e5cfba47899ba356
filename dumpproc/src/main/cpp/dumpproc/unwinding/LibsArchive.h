// "libs.tar.gz" of a dump: the crashed process's mapped ELF files and the
// symbolic links in their directories that lead to them, optionally also
// extracted into "libs" of the dump directory; and the "mapped files:" section
// of the dump log. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/base/FileWriter.h"
#include "dumpproc/base/MappedModule.h"

namespace dumpproc {

class CoreHandle;

const char LIBS_ARCHIVE_NAME[] = "libs.tar.gz";
const char LIBS_TREE_NAME[] = "libs";

// Writes "<dumpDirectory>/libs.tar.gz" unless it exists; with extract also the
// tree "<dumpDirectory>/libs", made through descriptors below the directory
// (links are stored there as links and never followed). Files are opened as the process sees them below
// sysroot, or through "/proc/<pid>/map_files" while pid (when not 0) still
// maps them. Throws the GZFileWriter's exception when the archive cannot be
// created.
void dumpproc_writeLibsArchive(const CoreHandle* handle, const std::vector<MappedModule>& list,
                               const std::string& dumpDirectory, const std::string& sysroot, bool extract, int pid = 0);
// The same compressed into archive, the copies extracted below the directory
// libsFd when it is not -1.
void dumpproc_writeLibsArchiveTo(const CoreHandle* handle, const std::vector<MappedModule>& list, FileWriter& archive,
                                 int libsFd, const std::string& sysroot, int pid);
// Extracts an archive written as above (archiveFd open for reading; its
// offset is moved) below the directory libsFd: regular files and links at
// canonical paths, made through descriptors (links stored, never followed),
// directories 0755 and files 0644 before the umask, at most byteLimit bytes
// of file content in all; each file through RunFile (from the run's budget).
void dumpproc_extractLibsArchive(int archiveFd, int libsFd, uint64_t byteLimit);
// The symbolic links to archive for the archived paths: directories of them
// that are links, and links in those directories that resolve to an archived
// file. Sorted, each once.
std::vector<std::string> dumpproc_collectLibrarySymlinks(const std::vector<std::string>& archivedPaths,
                                                         const std::string& sysroot);
// One regular file's entry: the header with the stated size, the content read
// from fd cut or zero-filled to that size (with a warning), and the padding
// to the next block. False when the writer failed.
[[nodiscard]] bool dumpproc_appendTarFile(FileWriter& writer, const std::string& name, int fd, uint64_t size,
                                          uint64_t time);
// "mapped files:" and one line per module with its version, into the dump log.
void dumpproc_listMappedFiles(const CoreHandle* handle, const std::vector<MappedModule>& list,
                              const std::string& sysroot);

}  // namespace dumpproc
