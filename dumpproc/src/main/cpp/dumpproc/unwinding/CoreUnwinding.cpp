/*
 * Unwinds the threads of a core with libunwind, logs their stacks and fills the crash summary.
 * dumpproc_unwindCore opens the core, chooses the root for library files and creates the archive;
 * dumpproc_unwindOpenedCore does the rest with a core that is already open. There the order
 * matters: root and process are set on the CoreHandle first, then files are attached, and only
 * then are the threads walked, since unwind tables and names come from the attached files. The
 * handle also carries the selected thread, so threads are unwound one at a time.
 */
#include "dumpproc/unwinding/CoreUnwinding.h"

#include <fcntl.h>
#include <libunwind.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/CrashClassification.h"
#include "dumpproc/unwinding/LibsArchive.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "dumpproc/unwinding/ModuleVersion.h"
#include "processgroupid/PgiUtil.h"
#include "util/Demangle.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// The head of an image read from the core's memory (the ELF header, program
// headers and build-id note lie there), and of its file.
const size_t IMAGE_HEAD_SIZE = 4096;
// More than for the memory head, and only an upper bound: a shorter file is scanned up to the
// bytes that were read.
const size_t FILE_HEAD_SIZE = 65536;

bool isDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Adds one frame per step, from the innermost outwards. It ends when a register cannot be read,
// when unw_step reports no further frame or an error, or at MAX_THREAD_FRAMES, which also bounds a
// corrupt stack that would loop. Frames found before a failure stay in the thread, and endCode
// keeps the result that ended the walk; at the frame limit endCode is left untouched.
void unwindOne(Thread& thread, CoreHandle& core, const std::vector<MappedModule>& list, unw_cursor_t& cursor) {
    while (thread.frames.size() < MAX_THREAD_FRAMES) {
        unw_word_t sp = 0;
        unw_word_t ip = 0;
        int result = unw_get_reg(&cursor, UNW_REG_SP, &sp);
        if (result < 0) {
            dumpproc_logBoth(LOG_SEVERE, "unw_get_reg(UNW_REG_SP) failed: ret=%d", result);
            thread.endCode = result;
            return;
        }
        result = unw_get_reg(&cursor, UNW_REG_IP, &ip);
        if (result < 0) {
            dumpproc_logBoth(LOG_SEVERE, "unw_get_reg(UNW_REG_IP) failed: ret=%d", result);
            thread.endCode = result;
            return;
        }
        // Only the innermost frame's stack pointer is used for the bounds, so they are computed
        // once per thread.
        if (thread.frames.empty()) {
            dumpproc_computeStackBounds(
                thread, sp, [&core](uint64_t address, uint64_t& value) { return core.readWord(address, value); });
        }
        uint64_t distance = 0;
        unw_proc_info_t procedure;
        // A failure here does not end the walk: distance stays 0, and a name is then accepted only
        // when ip is exactly at its start.
        result = unw_get_proc_info(&cursor, &procedure);
        if (result < 0) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "unw_get_proc_info(ip=0x%lx) failed: ret=%d",
                         static_cast<unsigned long>(ip), result);
        } else {
            distance = ip - procedure.start_ip;
        }
        StackFrame frame;
        frame.ip = ip;
        frame.sp = sp;
        const MappedModule* module = dumpproc_findModuleByAddress(&core, list, ip);
        if (module != nullptr) frame.module = module->path;
        // The accessors' procedure name by address (what libunwind's
        // unw_get_proc_name_by_ip asks, which this libunwind does not export).
        std::string name;
        uint64_t offset = 0;
        // The name counts only when the symbol and the unwind information agree on where the
        // procedure starts. With ip 0x401136 and a start of 0x401120 the distance is 0x16; a
        // nearest symbol at 0x401000 gives offset 0x136, belongs to other code and is dropped.
        if (core.procedureName(ip, name, offset) && offset == distance) {
            frame.function = dumpproc_demangle(name);
            frame.offset = offset;
        } else if (module != nullptr) {
            // Without an agreed name the frame shows its distance from the module's start, which
            // can still be looked up in the file later. With no module either, function stays
            // empty.
            frame.function = IMAGEBASE_NAME;
            frame.offset = ip - module->start;
        }
        thread.frames.push_back(std::move(frame));
        result = unw_step(&cursor);
        // unw_step returns a positive value when it moved to the caller, 0 after the last frame
        // and a negative error otherwise. 0 and errors both end the walk, and only the sign of
        // endCode tells them apart.
        if (result <= 0) {
            thread.endCode = result;
            return;
        }
    }
}

// An image without a build id matches nothing, not even another without one; otherwise two missing
// ids would count as equal.
bool sameBuildId(const ModuleVersion& one, const ModuleVersion& other) {
    return one.buildIdLength != 0 && one.buildIdLength == other.buildIdLength &&
           std::memcmp(one.buildId, other.buildId, one.buildIdLength) == 0;
}

// The mapping of the file's start (offset 0) named by path, or null.
const MappedModule* imageMappedFrom(const CoreHandle& core, const std::vector<MappedModule>& list,
                                    const std::string& path) {
    for (const MappedModule& module : dumpproc_moduleList(&core, list)) {
        if (module.pageOffset == 0 && module.path == path) return &module;
    }
    return nullptr;
}

// For a process that was gone before its images could be held: the file at
// the path must be root's and unwritable by others, and carry the build id of
// the image the core shows mapped from that path.
bool isTrustedAsMapped(const CoreHandle& core, const std::string& root, const MappedModule& mapped) {
    const std::string& path = mapped.path;
    std::vector<uint8_t> page(IMAGE_HEAD_SIZE);
    // Reads the page as 4096 / 8 = 512 words. One word that the core does not hold refuses the
    // image, so a partly dumped page is never compared.
    for (size_t at = 0; at < page.size(); at += sizeof(uint64_t)) {
        uint64_t word = 0;
        if (core.readWord(mapped.start + at, word) != 0) return false;
        std::memcpy(page.data() + at, &word, sizeof word);
    }
    ModuleVersion inCore;
    dumpproc_scanModuleVersion(inCore, page.data(), page.size(), false);
    struct stat status;
    const util::FileDescriptor fd(dumpproc_openProcessFile(root, path, &status));
    // The descriptor is tested first, because status is meaningful only when the open succeeded.
    if (fd.get() < 0 || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    std::vector<uint8_t> head(FILE_HEAD_SIZE);
    const ssize_t count = ::pread(fd.get(), head.data(), head.size(), 0);
    if (count <= 0) return false;
    ModuleVersion onDisk;
    dumpproc_scanModuleVersion(onDisk, head.data(), static_cast<size_t>(count), false);
    return sameBuildId(inCore, onDisk);
}

}  // namespace

std::string dumpproc_demangle(const std::string& name) { return util::demangle(name.c_str()); }

// Threads are appended in the core's order, including those whose walk ended with an error. When a
// thread cannot be started at all, the loop stops: the threads before it are kept and the later
// ones are not tried.
void dumpproc_unwindThreads(std::vector<Thread>& threads, CoreHandle& core, const std::vector<MappedModule>& list) {
    const int count = core.threadCount();
    for (int index = 0; index < count; ++index) {
        Thread thread;
        unw_cursor_t cursor;
        // The thread must be selected before unw_init_remote, which fetches the starting registers
        // through the handle's accessors. A failed selection takes the same error path as a failed
        // init.
        int result = core.selectThread(index) ? unw_init_remote(&cursor, core.addressSpace(), core.unwindArgument())
                                              : -UNW_EINVAL;
        if (result < 0) {
            dumpproc_logBoth(LOG_SEVERE, "unw_init_remote() failed: ret=%d", result);
            return;
        }
        unwindOne(thread, core, list, cursor);
        threads.push_back(std::move(thread));
    }
}

std::unique_ptr<CoreHandle> dumpproc_openCoreForUnwinding(const std::string& corePath) {
    std::string error;
    std::unique_ptr<CoreHandle> core = CoreHandle::open(corePath, error);
    if (!core) {
        // The reason text is compared to tell a libunwind failure, logged as severe, from a file
        // that was refused, logged as information together with its reason.
        if (error == CoreHandle::ADDRESS_SPACE_FAILED) {
            dumpproc_logBoth(LOG_SEVERE, "unw_create_addr_space() failed");
        } else {
            dumpproc_logBoth(LOG_INFO, "_UCD_create('%s') failed", corePath.c_str());
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "%s", error.c_str());
        }
    }
    return core;
}

// When the core cannot be opened the summary stays empty, and neither the archive nor the log
// listing is produced.
void dumpproc_unwindCore(CrashSummary& summary, const std::string& corePath, const std::vector<MappedModule>& list,
                         const std::string& dumpDirectory, const std::string& sysroot, int signal,
                         const std::string& suppressionConfig, int pid) {
    summary = CrashSummary();
    std::unique_ptr<CoreHandle> core = dumpproc_openCoreForUnwinding(corePath);
    if (!core) return;
    UnwindFiles files;
    const std::string libs = dumpDirectory.empty() ? std::string() : dumpDirectory + "/" + LIBS_TREE_NAME;
    // The dump's own tree of library copies, when it exists, takes the place of the sysroot given
    // by the caller.
    files.fromCopies = !libs.empty() && isDirectory(libs);
    files.root = files.fromCopies ? libs : sysroot;
    files.shownRoot = files.root;
    // Declared before the archive, so the directory stays open until the archive is destroyed.
    // Without a dump directory it is -1 and no archive is opened.
    const util::FileDescriptor dumpFd(
        dumpDirectory.empty() ? -1 : ::open(dumpDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // None when the archive is there already.
    RunFile archive(dumpFd.get(), LIBS_ARCHIVE_NAME);
    if (dumpFd.get() >= 0 && archive.open(RunFile::Creation::NEW)) {
        archive.keep();
        files.archive = &archive;
    }
    dumpproc_unwindOpenedCore(summary, *core, list, files, signal, suppressionConfig, pid);
}

// Also an entry point for callers that hold an open core. The handle must have no files attached
// yet, because root and process are set here.
void dumpproc_unwindOpenedCore(CrashSummary& summary, CoreHandle& core, const std::vector<MappedModule>& list,
                               const UnwindFiles& files, int signal, const std::string& suppressionConfig, int pid) {
    summary = CrashSummary();
    const std::string& root = files.root;
    // Our own copies, taken safely before the core was read.
    if (files.fromCopies) dumpproc_setOwnCopiesRoot(root);
    if (!root.empty()) {
        if (files.shownRoot != "/") {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Using sysroot \"%s\"", files.shownRoot.c_str());
        }
        core.setSysroot(root);
    }
    core.setProcess(pid);
    // A failed archive is only logged: the stack traces do not depend on it, so unwinding goes on.
    if (files.archive != nullptr) {
        try {
            dumpproc_writeLibsArchiveTo(&core, list, *files.archive, -1, root, pid);
        } catch (const std::exception& failure) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to write libraries archive: %s", failure.what());
        }
    }
    core.attachListedFiles();
    // Adds the caller's list to the files the core itself names. Only mappings of a file's start
    // are used, since attaching takes the module's start as the place of file offset 0. A file
    // that cannot be opened is skipped, which costs names or frames in that module but not the
    // run.
    for (const MappedModule& module : list) {
        if (module.pageOffset == 0) (void)core.addBackingFile(module);
    }
    std::vector<Thread> threads;
    dumpproc_unwindThreads(threads, core, list);
    dumpproc_listThreads(threads);
    dumpproc_listMappedFiles(&core, list, root);
    // An image held while the process existed decides; only for a process
    // gone before that does the core's own image stand in.
    summary = dumpproc_symbolizeCrashFrame(
        threads, &core, list, root, signal, suppressionConfig, [&](const std::string& path) {
            const MappedModule* mapped = imageMappedFrom(core, list, path);
            if (mapped == nullptr) return false;
            return dumpproc_holdsImage(*mapped) ? dumpproc_isTrustedImage(*mapped)
                                                : isTrustedAsMapped(core, root, *mapped);
        });
}

// Writes the stack pointer before the instruction pointer on each frame line and numbers threads
// from 0 in list order. The size is cut to whole kB: 10000 bytes show as 9.
void dumpproc_listThreads(const std::vector<Thread>& threads) {
    dumpproc_dumpLogLine("\nthreadCount: %i", static_cast<int>(threads.size()));
    int number = 0;
    for (const Thread& thread : threads) {
        dumpproc_dumpLogLine("thread: %i - stack range: %p-%p, size: %i kB%s", number++,
                             reinterpret_cast<void*>(thread.stackLow), reinterpret_cast<void*>(thread.stackHigh),
                             static_cast<int>(thread.stackSize / 1024), thread.stackOverflow ? ", STACK OVERFLOW" : "");
        for (const StackFrame& frame : thread.frames) {
            dumpproc_dumpLogLine("  0x%016lx 0x%016lx %s!%s+0x%x", static_cast<unsigned long>(frame.sp),
                                 static_cast<unsigned long>(frame.ip),
                                 processgroupid::pgiutil_baseName(frame.module.c_str()), frame.function.c_str(),
                                 static_cast<unsigned>(frame.offset));
        }
        // Only a negative code is an error; 0 is the normal end of a stack and adds no line.
        if (thread.endCode < 0) dumpproc_dumpLogLine("  (further unwinding failed, error: %i)", thread.endCode);
    }
}

}  // namespace dumpproc
