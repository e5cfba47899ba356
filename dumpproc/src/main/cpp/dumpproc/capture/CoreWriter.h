// Core writing and forwarding: the crashed process's core, read once from the
// kernel's pipe, a "-in" file or the live capture, becomes the program's own
// sparse (optionally reduced) copy while every byte goes on to the core
// handler or core file configured before the program. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/capture/DumpSizeEstimate.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

// The reason given in the logs when the own copy did not fit on its disk and
// its partial file was removed.
extern const char CORE_REMOVED_NO_SPACE[];
// The reason given when the core could not be compressed and its partial
// compressed copy was removed, the core itself kept.
extern const char CORE_NOT_COMPRESSED[];

// Compresses the finished core in place ("<core>.gz", the core removed); when
// that fails, says why in both logs and keeps the core: false then.
[[nodiscard]] bool dumpproc_compressCore(const std::string& corePath);

// The descriptor the core is read from: the "-in" file, standard input, or
// the live capture's pipe; -1 (and a dump log line) when none. The caller
// closes it.
int dumpproc_openCoreInput(const std::string& inputPath, bool attach, int globalPid, int crashTid);

// Reads the input to its end, writing the own copy (in dumpDirectory; none
// when empty) and, when wantEarlier, the earlier target. sizeLimit: -1
// unlimited, 0 none. False when the own copy was wanted and not written whole.
// Without an own copy, an earlier target that takes nothing (none read from
// the pattern file, a core file limited to 0 bytes) has nothing read.
// The input is read with deadlines (CoreInput.h): when one passes, reading
// stops, the own copy is removed and a pipe's writer is let go at once
// (/dev/null takes the input descriptor's place). An earlier core
// file relative to the process's working directory is not made where a user
// serves that directory's file system (dumpproc_rootMayWaitOn).
[[nodiscard]] bool dumpproc_writeCoreStream(int input, const std::string& processName, int globalPid,
                                            const std::string& dumpDirectory, bool wantEarlier,
                                            const std::vector<std::string>& words, int64_t sizeLimit,
                                            const char* patternValues, const DumpSizeEstimate& estimate);
// Why the last dumpproc_writeCoreStream left no own copy, as the logs say it
// (the core input's stop, or CORE_REMOVED_NO_SPACE); "" when it left one or
// said nothing (a copy past the run's budget ends with the budget's line).
const std::string& dumpproc_coreLossReason();
// The same with the earlier pattern read from patternPath instead of the
// installation root's ".original_core_pattern".
[[nodiscard]] bool dumpproc_writeCoreStream(const std::string& patternPath, int input, const std::string& processName,
                                            int globalPid, const std::string& dumpDirectory, bool wantEarlier,
                                            const std::vector<std::string>& words, int64_t sizeLimit,
                                            const char* patternValues, const DumpSizeEstimate& estimate);

// The earlier pattern from the file: its first word, trailing blanks cut; ""
// when the file is missing, empty, not a regular file, not root's or writable
// by anyone else.
std::string dumpproc_readCorePatternFile(const std::string& path);
// The same file's whole first line (a pipe's program with its words), under
// the same conditions.
std::string dumpproc_readWholeCorePattern(const std::string& path);
// The process name as the dump's files are named after it: leading dots
// dropped, control bytes and invalid UTF-8 escaped, '/' written as '!'.
std::string dumpproc_dumpFileBase(const std::string& name);
// "<directory>/<dumpproc_dumpFileBase(name)>_<pid>.core".
std::string dumpproc_getCoreFilePath(const std::string& name, int pid, const std::string& directory);
// The handler's arguments: the pattern text (with its '|'), then the words.
std::vector<std::string> dumpproc_buildNextCoreArgv(const std::string& program, const std::vector<std::string>& words);
// Starts the handler (its absolute path without the '|') with the core on its
// standard input; the non-blocking write end of its pipe, or no descriptor.
util::FileDescriptor dumpproc_startNextCoreApp(const std::vector<std::string>& arguments);
// How long the core stream waits for an earlier handler that reads nothing,
// once and in all, before it gives that handler up.
const int HANDLER_STALL_MS = 2000;
const int HANDLER_WAIT_BUDGET_MS = 10000;
// The pattern with its k-th specifier replaced by the k-th value in one pass:
// "%%" is a literal '%', '/' in a value becomes '!', specifiers past the values
// stay; newlines removed; cut to capacity - 1 characters.
std::string dumpproc_expandCorePattern(const std::vector<std::string>& values, const std::string& pattern,
                                       size_t capacity);
// The value the "-kp" text (values split at ',') gives the pattern's first
// specifier "%<specifier>", counted as dumpproc_expandCorePattern counts
// them; false when the pattern has none, no value is there for it, or the
// text holds more or fewer values than the pattern specifiers (a value with
// a ',' of its own: no position can be trusted).
[[nodiscard]] bool dumpproc_patternValueOf(const std::string& pattern, const std::string& values, char specifier,
                                           std::string& value);
// The texts between separators; a separator at the end adds no empty item.
std::vector<std::string> dumpproc_splitText(const std::string& text, char separator);

// The streaming reduction of a core in the kernel's layout: the own copy's
// program headers without the segments larger than the limit, and which data
// blocks it keeps. Anything not in that layout passes unchanged.
class CoreReducer {
public:
    // limit: the largest segment kept (0: no limit); streamSize: the input's
    // length when known, else 0.
    CoreReducer(uint64_t limit, uint64_t streamSize);
    // How many bytes the next call of take wants (0 in the data phase: any).
    uint64_t wanted() const;
    // Consumes the header piece wanted, rewriting the own copy's program
    // headers in place. Requires: not in the data phase.
    void takeHeaders(unsigned char* data, uint64_t length);
    // In the data phase: whether the input byte at position goes into the own
    // copy, and the position (at most end) where that changes. Positions only
    // grow from call to call.
    uint64_t keptUntil(uint64_t position, uint64_t end, bool& keep);
    bool inDataPhase() const { return phase_ == Phase::Data; }
    // False after the input showed itself not to be a 64-bit ELF.
    bool isElf() const { return elf_; }

private:
    enum class Phase { Header, ProgramHeaders, Data };
    struct Range {
        uint64_t offset;
        uint64_t size;
    };
    bool isKernelLayout(const unsigned char* data, uint64_t length) const;
    uint64_t limit_;
    uint64_t streamSize_;
    Phase phase_ = Phase::Header;
    uint64_t headerCount_ = 0;
    bool elf_ = true;
    std::vector<Range> dropped_;
    size_t nextDropped_ = 0;
};

}  // namespace dumpproc
