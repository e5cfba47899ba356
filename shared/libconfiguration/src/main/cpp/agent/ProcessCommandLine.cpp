#include "agent/ProcessCommandLine.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/SecretMasking.h"
#include "processgroupid/ProcessInput.h"

namespace agent {

namespace {

// What stands for a blank inside an argument while the line is masked: no
// piece boundary, yet a separator after a name (agent/SecretMasking.cpp).
const char INNER_BLANK = '\x01';

// What /proc/self/cmdline shows at most; a command line of that length may have
// been cut when it could not be read from the process's memory.
const size_t PROC_COMMAND_LINE_LIMIT = 4096;

}  // namespace

apr_status_t readProcessCommandLine(apr_pool_t* /*pool*/, char** text, size_t* length, bool* truncated) {
    size_t size = 0;
    const char* bytes = processgroupid::processgroupid_readOwnCmdLine(&size);
    if (bytes == nullptr) size = 0;
    *truncated = size == PROC_COMMAND_LINE_LIMIT;
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        copy[i] = c == ' ' ? '_' : c == '\0' ? ' ' : c;
    }
    copy[size] = '\0';
    *text = copy;
    *length = size;
    return 0;
}

namespace {

// The command line with a blank between its arguments and INNER_BLANK for the
// blanks inside one.
std::string readArguments(bool* truncated) {
    size_t size = 0;
    const char* bytes = processgroupid::processgroupid_readOwnCmdLine(&size);
    if (bytes == nullptr) size = 0;
    *truncated = size == PROC_COMMAND_LINE_LIMIT;
    std::string line(bytes != nullptr ? bytes : "", size);
    for (char& c : line) c = c == ' ' || c == INNER_BLANK ? INNER_BLANK : c == '\0' ? ' ' : c;
    return line;
}

}  // namespace

void collectProcessCommandLineSecrets(std::vector<std::string>& values) {
    bool truncated = false;
    static_cast<void>(maskNamedSecrets(readArguments(&truncated), &values));
}

std::string readShownProcessCommandLine(bool* truncated) {
    std::string line = maskSecretText(readArguments(truncated));
    for (char& c : line) {
        if (c == INNER_BLANK) c = '_';
    }
    return line;
}

}  // namespace agent
