#include "util/Environment.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstring>

#include "util/LockGuard.h"
#include "util/StdMutex.h"
#include "util/ThrowWithLocation.h"

extern char** environ;

namespace util {
namespace environment {

namespace {

// Serialises the C library's changes of environ with the rebuilds and reads
// of the private copy.
StdMutex environmentMutex;
char** copy KESTROVA_GUARDED_BY(environmentMutex) = nullptr;
size_t copyBytes KESTROVA_GUARDED_BY(environmentMutex) = 0;

// Replaces the private copy from the C library's environ.
void rebuildCopy() KESTROVA_REQUIRES(environmentMutex) {
    if (copy != nullptr) {
        munmap(copy, copyBytes);
        copy = nullptr;
        copyBytes = 0;
    }
    char** current = environ;
    if (current == nullptr) return;
    size_t count = 0;
    while (current[count] != nullptr) ++count;
    size_t bytes = (count + 1) * sizeof(char*);
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    char** array = static_cast<char**>(mapping);
    std::memcpy(array, current, count * sizeof(char*));
    array[count] = nullptr;
    copy = array;
    copyBytes = bytes;
}

template <class Function>
Function* findLibraryFunction(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

// Calls the C library's function and rebuilds the copy. The call runs under the
// lock as well: the C library may reallocate environ while a rebuild of another
// agent thread walks it.
template <class Function, class... Arguments>
int changeEnvironment(const char* functionName, Arguments... arguments) {
    Function* function = findLibraryFunction<Function>(functionName);
    if (function == nullptr) return -1;
    LockGuard<StdMutex> lock(environmentMutex);
    int result = function(arguments...);
    rebuildCopy();
    return result;
}

}  // namespace

const char* getenv(const char* name) {
    if (name == nullptr) return nullptr;
    LockGuard<StdMutex> lock(environmentMutex);
    if (copy == nullptr) rebuildCopy();
    if (copy == nullptr) return nullptr;
    size_t length = std::strlen(name);
    for (char** entry = copy; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
    }
    return nullptr;
}

int setenv(const char* name, const char* value, int overwrite) {
    return changeEnvironment<int(const char*, const char*, int)>("setenv", name, value, overwrite);
}

int unsetenv(const char* name) { return changeEnvironment<int(const char*)>("unsetenv", name); }

int putenv(char* assignment) { return changeEnvironment<int(char*)>("putenv", assignment); }

std::optional<std::string> get(const std::string& name) {
    // Our own getenv, not apr_env_get: the system's APR would read the C
    // library's environment unguarded.
    const char* value = getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> get_strings() {
    std::vector<std::string> strings;
    {
        LockGuard<StdMutex> lock(environmentMutex);
        if (environ != nullptr) {
            for (char** entry = environ; *entry != nullptr; ++entry) strings.emplace_back(*entry);
            return strings;
        }
    }
    KESTROVA_THROW(BaseException, "environ NULL");
}

std::string getPrefixedValue(const std::string& name) {
    if (std::optional<std::string> value = get("QV_" + name)) return *value;
    if (std::optional<std::string> value = get("VEMOR_" + name)) return *value;
    return std::string();
}

std::string getPrefixedName(const std::string& name) {
    if (get("QV_" + name)) return "QV_" + name;
    if (get("VEMOR_" + name)) return "VEMOR_" + name;
    return std::string();
}

}  // namespace environment
}  // namespace util
