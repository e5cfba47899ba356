// Prints the two configuration directories of a fresh process, twice, so that
// a test can set the environment before the first computation.
#include <cstdio>

#include "util/ConfigDirectory.h"
#include "util/Environment.h"

int main(int argc, char** argv) {
    std::printf("%s|%s\n", util::getConfigBaseDirectory(), util::getAgentConfigDirectory());
    if (argc > 1) util::environment::setenv("QV_VAR_CONFIG_DIR", argv[1], 1);
    std::printf("%s|%s\n", util::getConfigBaseDirectory(), util::getAgentConfigDirectory());
    return 0;
}
