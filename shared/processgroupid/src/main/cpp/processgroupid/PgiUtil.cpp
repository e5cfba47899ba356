/*
 * Supplies the detectors with text, path, environment and file helpers that work on C strings and
 * caller buffers. Path resolution walks a path one component at a time below a root prefix, and
 * falls back to a purely lexical cleanup when the file system gives no answer. File scans load a
 * regular file whole under a size limit, hand its bytes to an extractor or to the XML parser, and
 * free them again. No state is kept here between calls; the buffered line reader has its caller
 * carry it.
 */
#include "processgroupid/PgiUtil.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/ProcessInput.h"
#include "processgroupid/RawSystemCalls.h"

namespace processgroupid {

namespace {

// The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
// have.
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Does not look for a NUL, so the caller must make sure that both texts have at least length
// characters.
bool equalIgnoreCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isDirectoryMode(mode_t mode) { return S_ISDIR(mode); }

}  // namespace

bool pgiutil_startsWithIgnoreCase(const char* text, const char* prefix) {
    if (text == nullptr || prefix == nullptr) return false;
    size_t length = std::strlen(prefix);
    // The length test comes first because equalIgnoreCase would otherwise read past the end of a
    // shorter text.
    if (std::strlen(text) < length) return false;
    return equalIgnoreCase(text, prefix, length);
}

bool pgiutil_endsWithIgnoreCase(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return false;
    size_t textLength = std::strlen(text);
    size_t length = std::strlen(suffix);
    if (textLength < length) return false;
    return equalIgnoreCase(text + textLength - length, suffix, length);
}

// An empty needle matches at the start of the text, unlike in pgiutil_findBytes, where it finds
// nothing.
const char* pgiutil_findIgnoreCase(const char* text, const char* needle) {
    if (text == nullptr || needle == nullptr) return nullptr;
    size_t length = std::strlen(needle);
    if (length == 0) return text;
    size_t textLength = std::strlen(text);
    if (length > textLength) return nullptr;
    for (size_t i = 0; i + length <= textLength; ++i) {
        if (equalIgnoreCase(text + i, needle, length)) return text + i;
    }
    return nullptr;
}

// Works on raw bytes and goes on past NULs, so it suits file contents and NUL-separated blocks.
// The result points into data.
const char* pgiutil_findBytes(const char* data, size_t length, const char* needle, size_t needleLength) {
    if (data == nullptr || needle == nullptr || length == 0 || needleLength == 0 || needleLength > length) {
        return nullptr;
    }
    const void* found = ::memmem(data, length, needle, needleLength);
    return static_cast<const char*>(found);
}

// Cuts the end in place and returns a pointer that may lie behind the start of text; a caller that
// allocated text must free the original pointer. Space and control characters up to 0x20 go, and
// the unsigned comparison keeps bytes from 0x80 up, such as UTF-8 letters.
char* pgiutil_trim(char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= 0x20) text[--length] = '\0';
    char* start = text;
    while (*start != '\0' && static_cast<unsigned char>(*start) <= 0x20) ++start;
    return start;
}

// Copies length bytes in reverse order into a new NUL-terminated buffer that the caller frees. The
// text needs no terminator of its own.
char* pgiutil_reverseCopy(const char* text, size_t length) {
    if (text == nullptr) return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    for (size_t i = 0; i < length; ++i) copy[i] = text[length - 1 - i];
    copy[length] = '\0';
    return copy;
}

char* pgiutil_intToString(int32_t number, char* output) {
    // output must hold 12 bytes: the longest number, -2147483648, has 11 characters, and the NUL
    // follows.
    std::snprintf(output, 12, "%d", static_cast<int>(number));
    return output;
}

bool pgiutil_format(char* output, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(output, size, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text would need, so a value of size or more means it
    // was cut. With size 8, "abcdefgh" gives 8 and false, and output holds "abcdefg". Callers that
    // build paths must check this, since a cut path names another file.
    return written >= 0 && static_cast<size_t>(written) < size;
}

void pgiutil_copyString(char* destination, const char* source, size_t size) {
    if (destination == nullptr || size == 0) return;
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    // At most size - 1 bytes of the source are looked at, so it may lack a NUL within that range,
    // and a caller can pass a smaller size to copy just a part. The two areas must not overlap,
    // because memcpy follows.
    size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void pgiutil_appendString(char* destination, size_t size, const char* text) {
    if (destination == nullptr || size == 0 || text == nullptr) return;
    size_t used = strnlen(destination, size);
    // Covers a full buffer and also one without a NUL, where used equals size. Otherwise the text
    // is cut to what still fits.
    if (used >= size - 1) return;
    pgiutil_copyString(destination + used, text, size - used);
}

// Returns a pointer into path, not a copy. A path that ends with "/" gives an empty string.
const char* pgiutil_baseName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Turns "/a/b" into "/a" and then into an empty string, both with true; the next call finds no
// slash and returns false, which ends a loop that climbs through the parents.
bool pgiutil_cutAtLastSlash(char* path) {
    if (path == nullptr) return false;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    return true;
}

void pgiutil_dropTrailingSlash(char* path) {
    if (path == nullptr) return;
    size_t length = std::strlen(path);
    // The length test leaves the root "/" alone.
    if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
}

bool pgiutil_isAbsolutePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (path[0] == '/') return true;
    // Also accepts a drive letter, as in "C:\x" or "C:/x". The conditions run left to right, so a
    // shorter text stops at its NUL before the next character is read.
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// An absolute path ignores the directory. "app.js" with "/srv" gives "/srv/app.js"; nothing is
// cleaned, so "./app.js" gives "/srv/./app.js". The output is cut to size without notice, and it
// must not share memory with path, since the directory is written first.
void pgiutil_joinPath(const char* path, const char* directory, char* output, size_t size) {
    if (output == nullptr || size == 0) return;
    if (pgiutil_isAbsolutePath(path)) {
        pgiutil_copyString(output, path, size);
        return;
    }
    pgiutil_copyString(output, directory, size);
    pgiutil_appendString(output, size, "/");
    pgiutil_appendString(output, size, path);
}

namespace {

// Removes empty and "." components and resolves ".." lexically, in place. An
// absolute path keeps its leading "/" (the root alone stays "/").
void cleanLexically(char* path) {
    bool absolute = path[0] == '/';
    char* out = path;
    const char* in = path;
    if (absolute) {
        *out++ = '/';
        ++in;
    }
    // Marks how far ".." may cut back. For an absolute path it lies behind the leading "/", so
    // "/.." stays at the root.
    char* base = out;
    while (*in != '\0') {
        const char* end = std::strchr(in, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - in) : std::strlen(in);
        // An empty component comes from a doubled or trailing slash.
        if (length == 0 || (length == 1 && in[0] == '.')) {
            // skipped
        } else if (length == 2 && in[0] == '.' && in[1] == '.' && (absolute || out > base)) {
            // Drop the previous component and the separator before it.
            while (out > base && out[-1] != '/') --out;
            // Removes the separator as well, because the next component brings its own.
            // "/a/./b/../c" grows to /a/b, shrinks to /a and ends as /a/c.
            if (out > base) --out;
        } else {
            if (out > base) *out++ = '/';
            // Source and target are in the same buffer and may overlap, which memcpy does not
            // allow.
            std::memmove(out, in, length);
            out += length;
        }
        in += length;
        if (*in == '/') ++in;
    }
    *out = '\0';
    // A component ends with a "/" only while more follow; drop a dangling one.
    size_t length = std::strlen(path);
    if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
}

}  // namespace

// With followLinks, the resolved path is written without the root prefix and true is returned. If
// resolution fails, output still gets the given path, lexically cleaned but not joined to
// baseDirectory, and the result is false. Without followLinks the file system is not touched and
// the result is true.
bool pgiutil_resolvePath(const char* rootPrefix, const char* baseDirectory, const char* path, char* output, size_t size,
                         bool followLinks) {
    if (output == nullptr || size == 0) return false;
    if (path == nullptr) {
        output[0] = '\0';
        return false;
    }
    if (followLinks) {
        // pgiutil_realPathUnderRoot needs a buffer of the full path size, which the caller's
        // output may not have; the copy below cuts to the caller's size.
        char resolved[PGIUTIL_PATH_SIZE];
        if (pgiutil_realPathUnderRoot(rootPrefix, baseDirectory, path, resolved) != nullptr) {
            pgiutil_copyString(output, resolved, size);
            return true;
        }
    }
    pgiutil_copyString(output, path, size);
    cleanLexically(output);
    return !followLinks;
}

// For callers that can go on with either form: the information whether links were really resolved
// is dropped.
void pgiutil_resolveOrCleanPath(const char* rootPrefix, const char* baseDirectory, const char* path, char* output,
                                size_t size, bool followLinks) {
    static_cast<void>(pgiutil_resolvePath(rootPrefix, baseDirectory, path, output, size, followLinks));
}

bool pgiutil_resolvePathInWorkDir(const char* path, char* output, size_t size, bool followLinks) {
    return pgiutil_resolvePath("/", processgroupid_getWorkDir(), path, output, size, followLinks);
}

namespace {

// Counted over the whole resolution, not per component: 41 links are followed and the next one
// gives ELOOP, which also ends a link that points to itself.
const int MAX_LINKS = 41;

// The resolution's work buffers, allocated together.
struct RealPathWork {
    char rest[PGIUTIL_PATH_SIZE];
    char component[PGIUTIL_PATH_SIZE];
    char target[PGIUTIL_PATH_SIZE];
    // Twice the size, because the root prefix and the result are joined here.
    char full[2 * PGIUTIL_PATH_SIZE];
};

// lstat of rootPrefix + "/" + result.
int lstatUnderRoot(const char* rootPrefix, const char* result, RealPathWork* work, struct stat* info) {
    // Leaves the joined path in work->full, and resolveInto passes that same path to readlink. A
    // path that does not fit is reported through errno like a failed lstat.
    int written =
        std::snprintf(work->full, sizeof work->full, "%s/%s", rootPrefix != nullptr ? rootPrefix : "", result);
    if (written < 0 || static_cast<size_t>(written) >= sizeof work->full) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::lstat(work->full, info);
}

// Builds result, the path resolved so far as seen inside the root, while work->rest holds what is
// still to be read. With prefix "/r" and the link /a/l pointing to "/b", the path /a/l/x goes
// through "/a" and "/a/l", restarts at "/" with the rest "/b/x", and ends as "/b/x". Returns 0 or
// an errno value; after an error result holds a partial path.
int resolveInto(const char* rootPrefix, const char* startDirectory, const char* path, char* result,
                RealPathWork* work) {
    const size_t N = PGIUTIL_PATH_SIZE;
    if (path[0] == '/') {
        std::strcpy(result, "/");
        path += 1;
    } else {
        if (startDirectory == nullptr || std::strlen(startDirectory) >= N) return ENAMETOOLONG;
        // The start directory is taken as it stands: links or ".." inside it are not resolved.
        std::strcpy(result, startDirectory);
    }
    if (std::strlen(path) >= N) return ENAMETOOLONG;
    std::strcpy(work->rest, path);
    int links = 0;
    while (work->rest[0] != '\0') {
        char* slash = std::strchr(work->rest, '/');
        size_t length = slash != nullptr ? static_cast<size_t>(slash - work->rest) : std::strlen(work->rest);
        if (length >= N) return ENAMETOOLONG;
        std::memcpy(work->component, work->rest, length);
        work->component[length] = '\0';
        size_t consumed = slash != nullptr ? length + 1 : length;
        // Removes the component and its slash from the front; the + 1 moves the NUL along. memmove
        // is needed because the ranges overlap.
        std::memmove(work->rest, work->rest + consumed, std::strlen(work->rest + consumed) + 1);

        size_t resultLength = std::strlen(result);
        // From here on result ends with "/", and resultLength counts it. The ".." step and the
        // append below rely on that.
        if (resultLength == 0 || result[resultLength - 1] != '/') {
            if (resultLength + 1 >= N) return ENAMETOOLONG;
            result[resultLength++] = '/';
            result[resultLength] = '\0';
        }
        struct stat info;
        // Comes from a doubled slash, or from the leading slash of an absolute link target. What
        // has been reached so far must then be a directory.
        if (length == 0) {
            if (lstatUnderRoot(rootPrefix, result, work, &info) != 0) return errno;
            if (!isDirectoryMode(info.st_mode)) return ENOTDIR;
        } else if (std::strcmp(work->component, ".") == 0) {
            // nothing to do
        } else if (std::strcmp(work->component, "..") == 0) {
            // At the root, where result is just "/", ".." changes nothing, so the path cannot
            // climb above the prefix. Otherwise "/a/b/" loses its final slash and is cut behind
            // the one before, giving "/a/".
            if (resultLength > 1) {
                result[resultLength - 1] = '\0';
                char* last = std::strrchr(result, '/');
                last[1] = '\0';
            }
        } else {
            if (resultLength + length >= N) return ENAMETOOLONG;
            // The extra byte copies the component's NUL; the test above has kept room for it.
            std::memcpy(result + resultLength, work->component, length + 1);
            if (lstatUnderRoot(rootPrefix, result, work, &info) != 0) return errno;
            if (S_ISLNK(info.st_mode)) {
                if (links == MAX_LINKS) return ELOOP;
                ++links;
                // work->full still holds the link's path from the lstat above, so no other join
                // may come in between. readlink writes no NUL, hence the byte kept free.
                ssize_t targetLength = ::readlink(work->full, work->target, N - 1);
                if (targetLength < 0) return errno;
                work->target[targetLength] = '\0';
                if (work->target[0] == '/') {
                    // An absolute target starts again at the root prefix, not at the root of the
                    // calling process.
                    std::strcpy(result, "/");
                } else {
                    // A relative target counts from the directory of the link, so the link's own
                    // name is cut off: "/a/l" becomes "/a/".
                    char* last = std::strrchr(result, '/');
                    last[1] = '\0';
                }
                // The unread rest is put behind the target, with a slash between them if needed:
                // target "b" and rest "x" become "b/x". The joined text is the new rest, so links
                // inside the target are resolved by the same loop.
                size_t restLength = std::strlen(work->rest);
                if (restLength > 0) {
                    size_t t = static_cast<size_t>(targetLength);
                    if (work->target[t - 1] != '/') {
                        if (t >= N - 1) return ENAMETOOLONG;
                        work->target[t++] = '/';
                        work->target[t] = '\0';
                    }
                    if (t + restLength >= N) return ENAMETOOLONG;
                    std::memcpy(work->target + t, work->rest, restLength + 1);
                }
                std::strcpy(work->rest, work->target);
            }
        }
    }
    size_t resultLength = std::strlen(result);
    // The walk can end with a slash, for example after "..". It is dropped, except for the root
    // itself.
    if (resultLength > 1 && result[resultLength - 1] == '/') result[resultLength - 1] = '\0';
    return 0;
}

}  // namespace

// Each named component must exist, or the call fails with errno set. A given output must hold
// PGIUTIL_PATH_SIZE bytes; with a NULL output the result is allocated and the caller frees it. The
// returned path does not contain the root prefix.
char* pgiutil_realPathUnderRoot(const char* rootPrefix, const char* startDirectory, const char* path, char* output) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (path[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    RealPathWork* work = static_cast<RealPathWork*>(std::malloc(sizeof(RealPathWork)));
    char* result = output != nullptr ? output : static_cast<char*>(std::malloc(PGIUTIL_PATH_SIZE));
    if (work == nullptr || result == nullptr) {
        std::free(work);
        if (output == nullptr) std::free(result);
        errno = ENOMEM;
        return nullptr;
    }
    int error = resolveInto(rootPrefix, startDirectory, path, result, work);
    std::free(work);
    if (error != 0) {
        if (output == nullptr) std::free(result);
        // errno is set after the frees, so that they cannot change it.
        errno = error;
        return nullptr;
    }
    return result;
}

// Splits text into a NULL-terminated pointer array at the start of area. A length of 0 selects
// text mode, where the end is found from the terminator. With copy, the elements are stored behind
// the pointers; without it they point into text and end where text has a NUL. A NULL area is
// allocated here and the caller frees the returned pointer, which frees the copies too.
char** pgiutil_splitString(const char* text, size_t length, void* area, size_t areaSize, bool copy, char separator) {
    if (text == nullptr) return nullptr;
    // The extent of the text: in text mode with NUL separators it ends at a
    // double NUL.
    size_t extent = length;
    if (length == 0) {
        if (separator != '\0') {
            extent = std::strlen(text);
        } else {
            while (text[extent] != '\0' || text[extent + 1] != '\0') ++extent;
        }
    }
    // In length mode a separator in the last byte ends the last element
    // instead of starting a new one.
    auto splitsAt = [&](size_t i) { return text[i] == separator && !(length > 0 && i == extent - 1); };
    size_t elements = 1;
    for (size_t i = 0; i < extent; ++i) {
        if (splitsAt(i)) ++elements;
    }
    // One pointer more than elements, for the closing NULL.
    size_t pointerBytes = (elements + 1) * sizeof(char*);
    // An upper bound: each element needs its characters and a NUL. For "a,b" that is 3 + 2 = 5
    // bytes, of which "a" and "b" use 4.
    size_t copyBytes = copy ? extent + elements : 0;
    bool allocated = false;
    if (area == nullptr) {
        // Exactly what the pointers and copies take: a text made mostly of
        // separators needs more than any fixed multiple of its length.
        areaSize = pointerBytes + copyBytes;
        area = std::malloc(areaSize);
        if (area == nullptr) return nullptr;
        allocated = true;
    }
    // Tested before anything is written, so an area that is too small is left untouched.
    if (pointerBytes + copyBytes > areaSize) {
        if (allocated) std::free(area);
        return nullptr;
    }
    char** pointers = static_cast<char**>(area);
    char* copies = static_cast<char*>(area) + pointerBytes;
    size_t index = 0;
    // Stores one element, the range from "from" up to but not including "to". In copy mode copies
    // moves on past the NUL, ready for the next element.
    auto emit = [&](size_t from, size_t to) {
        if (!copy) {
            pointers[index++] = const_cast<char*>(text + from);
            return;
        }
        std::memcpy(copies, text + from, to - from);
        copies[to - from] = '\0';
        pointers[index++] = copies;
        copies += to - from + 1;
    };
    size_t start = 0;
    for (size_t i = 0; i < extent; ++i) {
        if (!splitsAt(i)) continue;
        emit(start, i);
        start = i + 1;
    }
    size_t lastEnd = extent;
    // Leaves the closing separator of length mode out of the last copied element.
    if (length > 0 && extent > 0 && text[extent - 1] == separator) lastEnd = extent - 1;
    emit(start, lastEnd < start ? start : lastEnd);
    pointers[index] = nullptr;
    return pointers;
}

// Each element is compared, not just every second one. A key in last place returns the closing
// NULL, the same as a key that is not found.
const char* pgiutil_lookupPair(char* const* array, const char* key) {
    if (array == nullptr || key == nullptr) return nullptr;
    for (size_t i = 0; array[i] != nullptr; ++i) {
        if (std::strcmp(array[i], key) == 0) return array[i + 1];
    }
    return nullptr;
}

// Returns what follows the prefix, as a pointer into the argument: prefix "-Dx=" and "-Dx=5" give
// "5". Case matters, and the first match wins.
const char* pgiutil_findArgWithPrefix(char* const* array, const char* prefix) {
    if (array == nullptr || prefix == nullptr) return nullptr;
    size_t length = std::strlen(prefix);
    for (size_t i = 0; array[i] != nullptr; ++i) {
        if (std::strncmp(array[i], prefix, length) == 0) return array[i] + length;
    }
    return nullptr;
}

const char* pgiutil_getEnvValue(char* const* environment, const char* name) {
    if (environment == nullptr || name == nullptr) return nullptr;
    size_t length = std::strlen(name);
    for (size_t i = 0; environment[i] != nullptr; ++i) {
        const char* entry = environment[i];
        // The test for "=" keeps PATH from matching PATHEXT=... . Names are compared without
        // regard to case, and the first match wins. The value points into the environment, so it
        // lives as long as that does.
        if (pgiutil_startsWithIgnoreCase(entry, name) && entry[length] == '=') return entry + length + 1;
    }
    return nullptr;
}

namespace {

// "QV_" + name and "VEMOR_" + name, each at most 126 characters.
bool composePrefixedName(const char* prefix, const char* name, char* output) {
    // The limit of 127 is the size of the callers' composed buffers and must change together with
    // them. A cut name is refused, since it could match another variable.
    int written = std::snprintf(output, 127, "%s%s", prefix, name);
    return written >= 0 && written < 127;
}

// The order sets the priority: the QV_ variable is used even if the VEMOR_ one is set as well.
const char* const ENVIRONMENT_PREFIXES[] = {"QV_", "VEMOR_"};

}  // namespace

const char* processgroupid_getPrefixedEnvValue(char* const* environment, const char* name) {
    if (name == nullptr) return nullptr;
    char composed[127];
    for (const char* prefix : ENVIRONMENT_PREFIXES) {
        if (!composePrefixedName(prefix, name, composed)) continue;
        const char* value = pgiutil_getEnvValue(environment, composed);
        if (value != nullptr) return value;
    }
    return nullptr;
}

// Looks up the same names as processgroupid_getPrefixedEnvValue but gives back the full name that
// was found, such as "QV_" followed by name. An empty output means that none is set. A NULL output
// or a size below 2 is returned untouched.
char* processgroupid_findPrefixedEnvName(char* const* environment, const char* name, char* output, size_t size) {
    if (output == nullptr || size < 2) return output;
    output[0] = '\0';
    if (name == nullptr) return output;
    char composed[127];
    for (const char* prefix : ENVIRONMENT_PREFIXES) {
        if (!composePrefixedName(prefix, name, composed)) continue;
        if (pgiutil_getEnvValue(environment, composed) != nullptr) {
            pgiutil_copyString(output, composed, size - 1);
            return output;
        }
    }
    return output;
}

// 0 stands for failure; it cannot be mistaken for a real mode, which has file type bits set.
// Without followLinks a link reports its own mode.
mode_t pgiutil_getFileMode(const char* path, bool followLinks) {
    if (path == nullptr) return 0;
    struct stat info;
    int status = followLinks ? ::stat(path, &info) : ::lstat(path, &info);
    return status == 0 ? info.st_mode : 0;
}

bool pgiutil_isExistingFile(const char* path) {
    mode_t mode = pgiutil_getFileMode(path, true);
    // 0x4000 is the directory bit of the mode. Block devices and sockets carry it too and give
    // false, while a link is judged by its target.
    return mode != 0 && (mode & 0x4000) == 0;
}

int32_t pgiutil_getFileSize(const char* path) {
    if (path == nullptr) return -1;
    struct stat info;
    if (::stat(path, &info) != 0) return -1;
    return static_cast<int32_t>(info.st_size);
}

// Repeats short reads until count bytes or the end of the file. A result below count therefore
// means the end was reached; an error gives -1 even if some bytes had arrived.
ssize_t pgiutil_readFully(int fd, char* buffer, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = raw::read(fd, buffer + filled, count - filled);
        if (n < 0) return -1;
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

char* pgiutil_readLineFd(char* buffer, int size, int fd) {
    if (buffer == nullptr || size <= 0) return nullptr;
    int filled = 0;
    while (filled < size - 1) {
        char c;
        // One byte per call keeps the descriptor just behind the newline, so nothing after the
        // line is lost to the next reader.
        ssize_t n = raw::read(fd, &c, 1);
        if (n <= 0) break;
        buffer[filled++] = c;
        if (c == '\n') break;
    }
    buffer[filled] = '\0';
    // The newline stays in the buffer, unlike in pgiutil_readBufferedLine. Bytes read before an
    // error or the end of the file are still returned; NULL means that there were none.
    return filled > 0 ? buffer : nullptr;
}

namespace {

// Ends the line at the first newline of the held bytes; true when there is one.
bool takeLine(char* buffer, PgiLineReaderState* state) {
    char* newline = static_cast<char*>(std::memchr(buffer, '\n', state->held));
    if (newline == nullptr) return false;
    *newline = '\0';
    // Counts the newline, now a NUL, as handed out, so the next call starts behind it.
    state->handedOut = static_cast<size_t>(newline - buffer) + 1;
    return true;
}

}  // namespace

// The caller passes the same buffer and a state that starts at zero on each call, and must not
// change either in between. held counts the bytes in the buffer, handedOut those already returned
// as a line. After a read of "ab\ncd", held is 5 and handedOut 3; the next call moves "cd" to the
// front and reads on.
char* pgiutil_readBufferedLine(char* buffer, size_t size, int fd, PgiLineReaderState* state) {
    if (buffer == nullptr || state == nullptr || size < 3) return nullptr;
    // Refuses a state that does not fit the buffer, since the moves below trust these counts.
    if (state->held > size - 1 || state->handedOut > state->held) return nullptr;
    if (state->handedOut < state->held) {
        size_t remaining = state->held - state->handedOut;
        std::memmove(buffer, buffer + state->handedOut, remaining);
        state->held = remaining;
        state->handedOut = 0;
        buffer[remaining] = '\0';
        // A whole line may already be in the buffer; then nothing is read.
        if (takeLine(buffer, state)) return buffer;
    } else {
        state->held = 0;
        state->handedOut = 0;
    }
    size_t room = size - 1 - state->held;
    ssize_t n = room > 0 ? raw::read(fd, buffer + state->held, room) : 0;
    if (n < 0) return nullptr;
    if (n == 0 && room > 0) {
        // End of the file: held bytes without a newline are returned once as the last line, and
        // the call after that gives NULL.
        if (state->held == 0) return nullptr;
        buffer[state->held] = '\0';
        state->handedOut = state->held;
        return buffer;
    }
    state->held += static_cast<size_t>(n);
    buffer[state->held] = '\0';
    if (takeLine(buffer, state)) return buffer;
    // No newline after this one read: the held bytes are returned as they are and count as handed
    // out.
    state->handedOut = state->held;
    return buffer;
}

// length holds the buffer's capacity on entry and the number of bytes read on return. True means
// just that the file was opened: a failed read shows as a length of SIZE_MAX, which callers must
// test. No NUL is added.
bool pgiutil_readFileInto(const char* path, char* buffer, size_t* length) {
    if (path == nullptr || buffer == nullptr || length == nullptr) return false;
    int fd = raw::open(path, O_RDONLY);
    if (fd < 0) return false;
    ssize_t n = pgiutil_readFully(fd, buffer, *length);
    raw::close(fd);
    *length = n < 0 ? SIZE_MAX : static_cast<size_t>(n);
    return true;
}

int pgiutil_openRegularFile(const char* path, uint64_t* size) {
    if (path == nullptr) return -EINVAL;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both matter because the type can be tested only
    // after opening.
    const int fd = raw::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        raw::close(fd);
        // Set after the close, so that the close cannot replace it.
        raw::setLastError(EINVAL);
        return -EINVAL;
    }
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return fd;
}

// Returns the content in a new buffer that the caller frees, with a NUL behind it that length does
// not count. The content may hold NULs itself.
char* pgiutil_readRegularFile(const char* path, size_t limit, size_t* length) {
    if (length == nullptr || limit == SIZE_MAX) return nullptr;
    uint64_t size = 0;
    const int fd = pgiutil_openRegularFile(path, &size);
    if (fd < 0) return nullptr;
    // One byte more than the limit tells a file that grew past it.
    char* content = size <= limit ? static_cast<char*>(std::malloc(static_cast<size_t>(size) + 2)) : nullptr;
    // The buffer has size + 2 bytes: the size + 1 asked for here and the closing NUL. A file above
    // the limit has no buffer, and -1 leads to the common failure path.
    const ssize_t n = content != nullptr ? pgiutil_readFully(fd, content, static_cast<size_t>(size) + 1) : -1;
    raw::close(fd);
    if (n < 0 || static_cast<size_t>(n) > limit) {
        std::free(content);
        return nullptr;
    }
    content[n] = '\0';
    *length = static_cast<size_t>(n);
    return content;
}

std::FILE* pgiutil_openRegularStream(const char* path) {
    const int fd = pgiutil_openRegularFile(path, nullptr);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "r");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // must be closed here.
    if (stream == nullptr) raw::close(fd);
    return stream;
}

// area must hold the pointer table of PGIUTIL_FILE_SPLIT_MAX_PARTS + 1 entries and 4098 bytes
// behind it, for up to 4096 bytes of content and two NULs. The parts point into area, so nothing
// is freed separately. An empty file gives NULL.
char** pgiutil_readFileSplit(void* area, const char* path) {
    if (area == nullptr || path == nullptr) return nullptr;
    const size_t pointerSpace = (PGIUTIL_FILE_SPLIT_MAX_PARTS + 1) * sizeof(char*);
    char* content = static_cast<char*>(area) + pointerSpace;
    std::FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) return nullptr;
    size_t n = std::fread(content, 1, 4096, file);
    std::fclose(file);
    if (n == 0) return nullptr;
    content[n] = '\0';
    content[n + 1] = '\0';
    // Passing pointerSpace as the area size makes a file with too many parts fail instead of
    // writing pointers over the content.
    return pgiutil_splitString(content, n, area, pointerSpace, false, '\0');
}

namespace {

// The whole file, NUL-terminated, in a new buffer; NULL when it cannot be read
// whole or is larger than the limit.
char* readWholeFile(const char* path, size_t* length) {
    return pgiutil_readRegularFile(path, static_cast<size_t>(PGIUTIL_WHOLE_FILE_LIMIT), length);
}

}  // namespace

bool pgiutil_extractLine(const char* data, size_t length, const char* marker, const char** start, const char** end) {
    const char* found = pgiutil_findBytes(data, length, marker, marker != nullptr ? std::strlen(marker) : 0);
    if (found == nullptr) return false;
    const char* value = found + std::strlen(marker);
    size_t rest = length - static_cast<size_t>(value - data);
    const char* stop = static_cast<const char*>(std::memchr(value, '\n', rest));
    // A NUL ends the value only if no newline follows anywhere in the rest.
    if (stop == nullptr) stop = static_cast<const char*>(std::memchr(value, '\0', rest));
    if (stop == nullptr) stop = data + length;
    *start = value;
    *end = stop;
    return true;
}

// The marker must include the opening quote if there is one, since the value starts directly
// behind it. Without a closing quote the end is the end of the data, which pgiutil_scanFile
// refuses.
bool pgiutil_extractQuoted(const char* data, size_t length, const char* marker, const char** start, const char** end) {
    const char* found = pgiutil_findBytes(data, length, marker, marker != nullptr ? std::strlen(marker) : 0);
    if (found == nullptr) return false;
    const char* value = found + std::strlen(marker);
    size_t rest = length - static_cast<size_t>(value - data);
    const char* stop = static_cast<const char*>(std::memchr(value, '"', rest));
    *start = value;
    *end = stop != nullptr ? stop : data + length;
    return true;
}

bool pgiutil_scanFile(const char* path, const char* marker, char* output, size_t outputSize, PgiExtractor extractor) {
    if (path == nullptr || marker == nullptr || output == nullptr || outputSize == 0 || extractor == nullptr) {
        return false;
    }
    size_t length = 0;
    char* content = readWholeFile(path, &length);
    if (content == nullptr) return false;
    const char* start = nullptr;
    const char* end = nullptr;
    // An end equal to the end of the file is refused, so a value counts only if its terminator was
    // found: a last line without a newline gives false. The length must be below outputSize to
    // leave room for the NUL, and a longer value is refused, not cut.
    bool found = extractor(content, length, marker, &start, &end) && start != nullptr && end != nullptr &&
                 end >= start && end < content + length && static_cast<size_t>(end - start) < outputSize;
    if (found) {
        size_t valueLength = static_cast<size_t>(end - start);
        std::memcpy(output, start, valueLength);
        output[valueLength] = '\0';
    }
    std::free(content);
    return found;
}

// Runs the handlers while parsing and returns when the document is done. Neither an unreadable
// file nor bad XML is reported, and the handlers may already have run for the part before an
// error, so the caller must judge by what they stored in user.
void processgroupid_parseXmlFile(const char* path, PgiXmlStartHandler start, PgiXmlEndHandler end,
                                 PgiXmlCharacterHandler characters, void* user) {
    size_t length = 0;
    char* content = readWholeFile(path, &length);
    if (content == nullptr) return;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser != nullptr) {
        XML_SetElementHandler(parser, reinterpret_cast<XML_StartElementHandler>(start),
                              reinterpret_cast<XML_EndElementHandler>(end));
        // expat may deliver one text in several calls, so the handler has to collect the pieces.
        XML_SetCharacterDataHandler(parser, reinterpret_cast<XML_CharacterDataHandler>(characters));
        XML_SetUserData(parser, user);
        // The last argument marks this as the final piece: the whole document is passed at once.
        XML_Parse(parser, content, static_cast<int>(length), 1);
        XML_ParserFree(parser);
    }
    std::free(content);
}

int32_t pgiutil_getpid() {
    pid_t pid = raw::getpid();
    return pid < 0 ? -1 : pid;
}

}  // namespace processgroupid
