// Prints its own command line as the agent reads it ("<truncated> <length> <text>|"),
// then waits for its standard input to close so that the test can read its /proc entry.
// With "--shown" first: the command line as a log line shows it, then each value
// it holds, control characters escaped, one a line.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/ProcessCommandLine.h"
#include "agent/SecretMasking.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--shown") == 0) {
        bool truncated = false;
        std::printf("%s\n", agent::readShownProcessCommandLine(&truncated).c_str());
        std::vector<std::string> held;
        agent::collectProcessCommandLineSecrets(held);
        for (const std::string& value : held) std::printf("%s\n", agent::escapedControlCharacters(value).c_str());
        return 0;
    }
    char* text = nullptr;
    size_t length = 0;
    bool truncated = false;
    if (agent::readProcessCommandLine(nullptr, &text, &length, &truncated) != APR_SUCCESS) return 1;
    std::printf("%d %zu %s|\n", truncated ? 1 : 0, length, text);
    std::fflush(stdout);
    std::free(text);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}
