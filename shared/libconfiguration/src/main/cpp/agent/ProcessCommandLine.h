// The command line of the agent's own process as one printable line: blanks
// inside arguments become '_', the zero after each argument a blank. Any
// thread may call it.
#pragma once

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>
#include <string>
#include <vector>

namespace agent {

// text receives a malloc'ed, zero-terminated text that the caller frees with
// free(); length its characters; truncated is set when the command line may be
// cut short (exactly 4096 bytes, when the whole line could not be read). Always returns 0; an unreadable command line
// gives the empty text. The pool is not used. Throws std::bad_alloc when the text cannot be allocated.
[[nodiscard]] apr_status_t readProcessCommandLine(apr_pool_t* pool, char** text, size_t* length, bool* truncated);

// The same line as log lines and the server show it: each argument masked as
// agent::maskSecretText masks it while its blanks still stand between a name
// and a value ("--x=tenanttoken S"), then those blanks as '_'. truncated as
// above. Throws std::bad_alloc.
std::string readShownProcessCommandLine(bool* truncated);

// Appends to values the secrets of the command line that
// readShownProcessCommandLine hides, to be held (util::secrets::add): values
// of secret-named arguments, URL passwords, each as the process received it
// (blanks inside an argument as blanks). Throws std::bad_alloc.
void collectProcessCommandLineSecrets(std::vector<std::string>& values);

}  // namespace agent
