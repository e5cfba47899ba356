// Collects the facts of a process for its classification: the own process's
// argument vector, environment, executable, working directory, container and
// host id (cached for the life of the process, filled by the first caller),
// and the command line of any process read out of its memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

ProcessGroupIdInput processgroupid_collectCurrentProcessInput(const ProcessGroupIdSettings* settings);

// The own command line (NUL-separated arguments), whole; cached.
const char* processgroupid_readOwnCmdLine(size_t* length);
// The own argument vector split from the whole command line; cached, NULL when
// it does not fit into 128 KiB.
char** processgroupid_getOwnArgv();
const char* processgroupid_getOwnExePath();
// The working directory; "" when none can be found.
const char* processgroupid_getWorkDir();
// The own container id, "" outside a container.
const char* processgroupid_getOwnContainerId();
// Requires: size of at least 66 bytes.
[[nodiscard]] bool processgroupid_parseContainerIdFromCgroup(const char* path, char* buffer, size_t size);
// The trimmed host name in output; its length (0 when unknown).
size_t processgroupid_readHostname(char* output, size_t size);
// Host id of the own process: the setting, the Cloud Foundry id, the host name.
uint64_t processgroupid_computeOwnHostId(const ProcessGroupIdSettings* settings, char* const* environment);
// Whether the host agent's state file "agent.state" is in the directory.
bool isOsAgentPresent(const char* directory);

// Command lines read from a process's memory, longer ones are refused.
const size_t PGI_COMMAND_LINE_LIMIT = 8 * 1024 * 1024;
// Longest command line that a child process hands back.
const size_t PGI_FORKED_COMMAND_LINE_LIMIT = 65520;

// The command line of pid (0: the calling process) as a newly allocated
// (free()) buffer of NUL-separated arguments, NULL on failure. attach
// ptrace-attaches another process for the read.
char* getCmdLine(pid_t pid, bool is64Bit, bool attach, size_t* length);
// The same; when reading without attaching fails, attaches from a forked
// child (or, with the noForkBeforePtrace switch, from this process).
char* getCmdLineForked(pid_t pid, bool is64Bit, size_t* length);
// The attaching read done in a forked child; at most 65520 bytes come back.
char* getCmdLineInChild(pid_t pid, bool is64Bit, size_t* length);

// Waits in the calling thread until the process returns; interrupted waits and
// stops of the child are waited through.
void processgroupid_waitForChild(pid_t child);

}  // namespace processgroupid
