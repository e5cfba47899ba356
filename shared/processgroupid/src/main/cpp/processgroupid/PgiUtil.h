// The string, path, file and environment utilities of the process-group
// library. Every copy is bounded and NUL-terminated, NULL arguments give an
// empty answer, nothing logs or throws. Stateless: any thread may call them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace processgroupid {

// String tests and searches (case-insensitive ones use tolower of the C locale).
bool pgiutil_startsWithIgnoreCase(const char* text, const char* prefix);
bool pgiutil_endsWithIgnoreCase(const char* text, const char* suffix);
const char* pgiutil_findIgnoreCase(const char* text, const char* needle);
const char* pgiutil_findBytes(const char* data, size_t length, const char* needle, size_t needleLength);
// Cuts characters up to 0x20 at the end and returns the first other character.
char* pgiutil_trim(char* text);
// Newly allocated (free()) reversed copy of the first length bytes.
char* pgiutil_reverseCopy(const char* text, size_t length);
// Requires: output holds at least 12 bytes.
char* pgiutil_intToString(int32_t number, char* output);

// snprintf that says whether the whole text fitted.
[[nodiscard]] bool pgiutil_format(char* output, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies and paths.
void pgiutil_copyString(char* destination, const char* source, size_t size);
void pgiutil_appendString(char* destination, size_t size, const char* text);
const char* pgiutil_baseName(const char* path);
bool pgiutil_cutAtLastSlash(char* path);
void pgiutil_dropTrailingSlash(char* path);
bool pgiutil_isAbsolutePath(const char* path);
void pgiutil_joinPath(const char* path, const char* directory, char* output, size_t size);
// Without followLinks a lexical cleanup of path (the root prefix and the base
// directory are not used). With followLinks path is resolved under the root
// prefix from the base directory; on failure output gets the lexical cleanup
// and the answer is false.
[[nodiscard]] bool pgiutil_resolvePath(const char* rootPrefix, const char* baseDirectory, const char* path,
                                       char* output, size_t size, bool followLinks);
[[nodiscard]] bool pgiutil_resolvePathInWorkDir(const char* path, char* output, size_t size, bool followLinks);
// pgiutil_resolvePath for the classification, which names a group by the
// lexical cleanup as well when the path cannot be resolved.
void pgiutil_resolveOrCleanPath(const char* rootPrefix, const char* baseDirectory, const char* path, char* output,
                                size_t size, bool followLinks);
// Resolves path as a process whose file system lies under rootPrefix sees it,
// following symbolic links (41 at most). output is a 4096-byte buffer or NULL
// (then a buffer is allocated that the caller frees). NULL with errno set on
// failure.
char* pgiutil_realPathUnderRoot(const char* rootPrefix, const char* startDirectory, const char* path, char* output);

const size_t PGIUTIL_PATH_SIZE = 4096;

// Arrays and environment. splitString gives a NULL-terminated pointer array
// in area (or a newly allocated block of the size it needs, which the caller
// frees); length 0 splits up to the end of the text.
char** pgiutil_splitString(const char* text, size_t length, void* area, size_t areaSize, bool copy, char separator);
const char* pgiutil_lookupPair(char* const* array, const char* key);
const char* pgiutil_findArgWithPrefix(char* const* array, const char* prefix);
const char* pgiutil_getEnvValue(char* const* environment, const char* name);
const char* processgroupid_getPrefixedEnvValue(char* const* environment, const char* name);
char* processgroupid_findPrefixedEnvName(char* const* environment, const char* name, char* output, size_t size);

// Files.
mode_t pgiutil_getFileMode(const char* path, bool followLinks);
bool pgiutil_isExistingFile(const char* path);
int32_t pgiutil_getFileSize(const char* path);
ssize_t pgiutil_readFully(int fd, char* buffer, size_t count);
char* pgiutil_readLineFd(char* buffer, int size, int fd);

// What pgiutil_readBufferedLine keeps between calls.
struct PgiLineReaderState {
    size_t held;
    size_t handedOut;
};
char* pgiutil_readBufferedLine(char* buffer, size_t size, int fd, PgiLineReaderState* state);

[[nodiscard]] bool pgiutil_readFileInto(const char* path, char* buffer, size_t* length);

// Files another process names may be a FIFO, a device or huge: they are opened
// without blocking, only as regular files, and read bounded by bytes.
// The descriptor, or the negated error number (EINVAL: no regular file); the
// file's size in *size when not null.
int pgiutil_openRegularFile(const char* path, uint64_t* size);
// The whole regular file, NUL-terminated, in a new buffer, its length in
// *length; NULL when it cannot be opened or read or holds more than limit bytes.
char* pgiutil_readRegularFile(const char* path, size_t limit, size_t* length);
// The regular file as a stream for line reading; NULL when it cannot be opened.
// Readers stop once its position passes PGIUTIL_WHOLE_FILE_LIMIT.
std::FILE* pgiutil_openRegularStream(const char* path);

// Up to 4096 bytes of a file split at NUL characters; the pointers and the
// content both live in the area. NULL for an unreadable or empty file or more
// than 255 parts.
const size_t PGIUTIL_FILE_SPLIT_MAX_PARTS = 255;
const size_t PGIUTIL_FILE_SPLIT_AREA_SIZE = (PGIUTIL_FILE_SPLIT_MAX_PARTS + 1) * sizeof(char*) + 4096 + 8;
char** pgiutil_readFileSplit(void* area, const char* path);

typedef bool (*PgiExtractor)(const char* data, size_t length, const char* marker, const char** start, const char** end);
[[nodiscard]] bool pgiutil_extractLine(const char* data, size_t length, const char* marker, const char** start,
                                       const char** end);
[[nodiscard]] bool pgiutil_extractQuoted(const char* data, size_t length, const char* marker, const char** start,
                                         const char** end);
// Files larger than this are not read whole: they may be named by another
// process.
const int32_t PGIUTIL_WHOLE_FILE_LIMIT = 64 * 1024 * 1024;
[[nodiscard]] bool pgiutil_scanFile(const char* path, const char* marker, char* output, size_t outputSize,
                                    PgiExtractor extractor);

typedef void (*PgiXmlStartHandler)(void* user, const char* name, const char** attributes);
typedef void (*PgiXmlEndHandler)(void* user, const char* name);
typedef void (*PgiXmlCharacterHandler)(void* user, const char* text, int length);
void processgroupid_parseXmlFile(const char* path, PgiXmlStartHandler start, PgiXmlEndHandler end,
                                 PgiXmlCharacterHandler characters, void* user);

// The process id by raw system call; -1 on failure.
int32_t pgiutil_getpid();
// The error number of the last failed raw system call of this thread.
int pgiutil_getLastError();

}  // namespace processgroupid
