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

// What stands for white space inside an argument while the line is masked,
// '\x01' for the first of INNER_WHITE_SPACE and so on: no piece boundary,
// yet a separator after a name (agent/SecretMasking.cpp).
const char INNER_WHITE_SPACE[] = " \t\n\r\v\f";
const char FIRST_INNER = '\x01';
const char LAST_INNER = '\x06';

char innerWhiteSpace(char c) {
    const char* at = c == '\0' ? nullptr : std::strchr(INNER_WHITE_SPACE, c);
    return at == nullptr ? c : static_cast<char>(FIRST_INNER + (at - INNER_WHITE_SPACE));
}

char originalWhiteSpace(char c) { return c >= FIRST_INNER && c <= LAST_INNER ? INNER_WHITE_SPACE[c - FIRST_INNER] : c; }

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

// The command line with a blank between its arguments and INNER_WHITE_SPACE's
// stand-ins for the white space inside one; with redacted, an argument that
// holds white space first has the held values hidden as the process received
// it (a passphrase's blanks and tabs as they are; the others are redacted as
// the line is masked).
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
            if (argument.find_first_of(INNER_WHITE_SPACE) != std::string::npos) util::secrets::redact(argument);
            arguments += argument;
            if (end < line.size()) arguments += '\0';
            begin = end + 1;
        }
        line.swap(arguments);
    }
    for (char& c : line) c = c == '\0' ? ' ' : c >= FIRST_INNER && c <= LAST_INNER ? FIRST_INNER : innerWhiteSpace(c);
    return line;
}

}  // namespace

void collectProcessCommandLineSecrets(std::vector<std::string>& values) {
    bool truncated = false;
    const std::size_t first = values.size();
    static_cast<void>(maskNamedSecrets(readArguments(&truncated, false), &values));
    // Held as the process received them: other texts show the white space as it is.
    for (std::size_t i = first; i < values.size(); ++i) {
        for (char& c : values[i]) c = originalWhiteSpace(c);
    }
}

std::string readShownProcessCommandLine(bool* truncated) {
    std::string line = maskSecretText(readArguments(truncated, true));
    // A blank inside an argument shows as '_', other white space and control characters escaped.
    for (char& c : line) {
        if (c == FIRST_INNER) c = '_';
        c = originalWhiteSpace(c);
    }
    return escapedControlCharacters(line);
}

}  // namespace agent
