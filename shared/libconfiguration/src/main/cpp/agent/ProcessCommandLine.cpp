#include "agent/ProcessCommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/SecretMasking.h"
#include "processgroupid/ProcessInput.h"
#include "util/SecretValues.h"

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
// blanks inside one; with redacted, an argument that holds blanks first has
// the held values hidden as the process received it (a passphrase's blanks
// still blanks; the others are redacted as the line is masked).
std::string readArguments(bool* truncated, bool redacted) {
    size_t size = 0;
    const char* bytes = processgroupid::processgroupid_readOwnCmdLine(&size);
    if (bytes == nullptr) size = 0;
    *truncated = size == PROC_COMMAND_LINE_LIMIT;
    std::string line(bytes != nullptr ? bytes : "", size);
    if (redacted) {
        std::string arguments;
        for (std::size_t begin = 0; begin < line.size();) {
            std::size_t end = line.find('\0', begin);
            if (end == std::string::npos) end = line.size();
            std::string argument = line.substr(begin, end - begin);
            if (argument.find(' ') != std::string::npos) util::secrets::redact(argument);
            arguments += argument;
            if (end < line.size()) arguments += '\0';
            begin = end + 1;
        }
        line.swap(arguments);
    }
    for (char& c : line) c = c == ' ' || c == INNER_BLANK ? INNER_BLANK : c == '\0' ? ' ' : c;
    return line;
}

}  // namespace

void collectProcessCommandLineSecrets(std::vector<std::string>& values) {
    bool truncated = false;
    const std::size_t first = values.size();
    static_cast<void>(maskNamedSecrets(readArguments(&truncated, false), &values));
    // Held as the process received them: other texts show the blanks as blanks.
    for (std::size_t i = first; i < values.size(); ++i) {
        std::replace(values[i].begin(), values[i].end(), INNER_BLANK, ' ');
    }
}

std::string readShownProcessCommandLine(bool* truncated) {
    std::string line = maskSecretText(readArguments(truncated, true));
    for (char& c : line) {
        if (c == INNER_BLANK) c = '_';
    }
    return line;
}

}  // namespace agent
