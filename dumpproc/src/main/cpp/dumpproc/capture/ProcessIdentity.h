// Who crashed: the process-group input of a foreign process read through its
// "/proc" files, its process group, and the walk over its tasks that attaches
// each one. Main thread only (the task walk makes the calling thread the
// tracer; the group's calculation forks).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/capture/ProcessInputRecord.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace dumpproc {

const size_t PROCESS_TEXT_LIMIT = 4096;
const size_t PROCESS_ENVIRONMENT_LIMIT = 32768;

// NUL-separated bytes as texts; a NUL in the last byte ends the last text.
std::vector<std::string> dumpproc_splitNulText(const char* data, size_t length);

// The input of pid under the settings (either may lead to a partial record, see
// below); null when "/proc/<pid>/cmdline" or "environ" cannot be opened, or
// when a container process's "container.conf" lacks a name.
std::unique_ptr<ProcessInputRecord> dumpproc_readProcessInput(int pid,
                                                              const processgroupid::ProcessGroupIdSettings* settings);
// The two names under "[container]" of the container's own "container.conf"
// (below the agent's configuration directory, as the process sees its file
// system); false when either is missing. The file is the user's: as root it
// is read by a child that stands in the process's root with the user's
// rights (nobody's for root or a gone process).
[[nodiscard]] bool dumpproc_readContainerNames(int pid, std::string& name, std::string& image);
// The same under the agent process configuration file's settings.
std::unique_ptr<ProcessInputRecord> processgroupid_getProcessGroupIdInput(int pid);
// The process group of pid; the owner frees its item lists. Root reads the
// host's facts of pid and the settings; as root, the files below the
// process's root are read by a child that stands in that root with the
// process user's rights (nobody's for root or a gone process), and only its
// checked result comes back (invalid when the child failed). The input it
// read goes to *input when one is given.
processgroupid::OwnedResult processgroupid_calculateForProcess(int pid,
                                                               std::unique_ptr<ProcessInputRecord>* input = nullptr);
// A group result as it crosses the child's pipe, and back: the record with
// its value pointers cleared, then each item value. Decoding checks as it
// reads (counts within the record, names ending inside it, every value
// whole, without NUL and at most 64 KiB, nothing after the last); false, and
// owned unchanged, for anything else.
std::string dumpproc_encodeGroupResult(const processgroupid::ProcessGroupIdResult& result);
[[nodiscard]] bool dumpproc_decodeGroupResult(const std::string& in, processgroupid::OwnedResult& owned);

// Attaches every task of pid ("/proc/<pid>/task") and then calls the callback,
// when given, with its id; false when the directory cannot be opened or at the
// first failed attach or callback. Tasks stay attached.
[[nodiscard]] bool dumpproc_forEachTask(int pid, const std::function<bool(int)>& callback);

}  // namespace dumpproc
