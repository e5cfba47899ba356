// Prints its own command line as the agent reads it ("<truncated> <length> <text>|"),
// then waits for its standard input to close so that the test can read its /proc entry.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "agent/ProcessCommandLine.h"

int main() {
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
