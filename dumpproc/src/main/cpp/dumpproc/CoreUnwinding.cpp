/*
 * Turns a saved core into a crash summary by walking its threads with libunwind's remote
 * interface. dumpproc_unwindCore drives the run: it opens the core, picks the directory the
 * library files come from, attaches those files and only then has the threads walked. The
 * resulting thread list feeds the dump log and the classification that fills the summary. The
 * CoreHandle is shared by all these steps and carries state, namely the sysroot, the process, the
 * backing files and the selected thread, so their order matters.
 */
#include "dumpproc/CoreUnwinding.h"

#include <libunwind.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "dumpproc/CoreHandle.h"
#include "dumpproc/CrashClassification.h"
#include "dumpproc/DumpLog.h"
#include "dumpproc/DumpProcLog.h"
#include "dumpproc/LibsArchive.h"
#include "dumpproc/ModuleList.h"
#include "dumpproc/ProcessFiles.h"
#include "util/Demangle.h"

namespace dumpproc {

namespace {

bool isDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Logs a failure at its level and into the dump log.
template <typename... Values>
void reportBoth(int level, const char* format, Values... values) {
    DUMPPROC_LOG(level, COMPONENT_GENERAL, format, values...);
    dumpproc_dumpLogLine(format, values...);
}

// Each round reads the registers of the cursor's current frame, names that frame, appends it and
// then steps to the caller. When the frame limit ends the loop, endCode is left as it was.
void unwindOne(Thread& thread, CoreHandle& core, const std::vector<MappedModule>& list, unw_cursor_t& cursor) {
    while (thread.frames.size() < MAX_THREAD_FRAMES) {
        unw_word_t sp = 0;
        unw_word_t ip = 0;
        int result = unw_get_reg(&cursor, UNW_REG_SP, &sp);
        if (result < 0) {
            reportBoth(LOG_SEVERE, "unw_get_reg(UNW_REG_SP) failed: ret=%d", result);
            thread.endCode = result;
            return;
        }
        result = unw_get_reg(&cursor, UNW_REG_IP, &ip);
        if (result < 0) {
            reportBoth(LOG_SEVERE, "unw_get_reg(UNW_REG_IP) failed: ret=%d", result);
            thread.endCode = result;
            return;
        }
        // Only the innermost frame's stack pointer is wanted here, so this must run before the
        // first push_back below.
        if (thread.frames.empty()) {
            dumpproc_computeStackBounds(
                thread, sp, [&core](uint64_t address, uint64_t& value) { return core.readWord(address, value); });
        }
        // Stays 0 when there is no procedure info; a name is then accepted only if its own offset
        // is 0 too.
        uint64_t distance = 0;
        unw_proc_info_t procedure;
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
        // The name counts only if its symbol starts where the unwind info says the procedure does.
        // With ip 0x401234 and start_ip 0x401000 the distance is 0x234; a symbol at 0x400f00 gives
        // offset 0x334 and is refused, so the frame falls back to the module.
        if (core.procedureName(ip, name, offset) && offset == distance) {
            frame.function = dumpproc_demangle(name);
            frame.offset = offset;
        } else if (module != nullptr) {
            frame.function = IMAGEBASE_NAME;
            frame.offset = ip - module->start;
        }
        thread.frames.push_back(std::move(frame));
        // unw_step returns a positive value after a move, 0 at the outermost frame and a negative
        // error otherwise. The frame is stored before stepping, so a failed step doesn't lose it.
        result = unw_step(&cursor);
        if (result <= 0) {
            thread.endCode = result;
            return;
        }
    }
}

}  // namespace

std::string dumpproc_demangle(const std::string& name) { return util::demangle(name.c_str()); }

void dumpproc_unwindThreads(std::vector<Thread>& threads, CoreHandle& core, const std::vector<MappedModule>& list) {
    const int count = core.threadCount();
    for (int index = 0; index < count; ++index) {
        Thread thread;
        unw_cursor_t cursor;
        // A thread that cannot be selected gets a negative code like libunwind's own, so one check
        // covers both failures.
        int result = core.selectThread(index) ? unw_init_remote(&cursor, core.addressSpace(), core.unwindArgument())
                                              : -UNW_EINVAL;
        if (result < 0) {
            reportBoth(LOG_SEVERE, "unw_init_remote() failed: ret=%d", result);
            return;
        }
        unwindOne(thread, core, list, cursor);
        // A thread whose walk broke off is kept as well, with the frames found so far.
        threads.push_back(std::move(thread));
    }
}

void dumpproc_unwindCore(CrashSummary& summary, const std::string& corePath, const std::vector<MappedModule>& list,
                         const std::string& dumpDirectory, const std::string& sysroot, int signal,
                         const std::string& suppressionConfig, int pid) {
    summary = CrashSummary();
    std::string error;
    std::unique_ptr<CoreHandle> core = CoreHandle::open(corePath, error);
    if (!core) {
        if (error == CoreHandle::ADDRESS_SPACE_FAILED) {
            reportBoth(LOG_SEVERE, "unw_create_addr_space() failed");
        } else {
            reportBoth(LOG_INFO, "_UCD_create('%s') failed", corePath.c_str());
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "%s", error.c_str());
        }
        return;
    }
    std::string root;
    // An empty dump directory must stay empty here, or the path would become "/libs" at the file
    // system's root.
    const std::string libs = dumpDirectory.empty() ? std::string() : dumpDirectory + "/libs";
    if (!libs.empty() && isDirectory(libs)) {
        // Our own copies, taken safely before the core was read.
        root = libs;
        dumpproc_setOwnCopiesRoot(libs);
    } else {
        root = sysroot;
    }
    if (!root.empty()) {
        if (root != "/") DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Using sysroot \"%s\"", root.c_str());
        core->setSysroot(root);
    }
    core->setProcess(pid);
    // A failed archive costs only the archive: the exception ends here and the unwinding goes on.
    try {
        dumpproc_writeLibsArchive(core.get(), list, dumpDirectory, root, false, pid);
    } catch (const std::exception& failure) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to write libraries archive: %s", failure.what());
    }
    core->attachListedFiles();
    for (const MappedModule& module : list) {
        // A library is usually mapped in several pieces; with page offsets 0, 1 and 3 only the
        // first, which begins at the file's start, is added. The result is ignored, so one file
        // that cannot be added doesn't stop the others.
        if (module.pageOffset == 0) (void)core->addBackingFile(module);
    }
    std::vector<Thread> threads;
    dumpproc_unwindThreads(threads, *core, list);
    dumpproc_listThreads(threads);
    dumpproc_listMappedFiles(core.get(), list, root);
    summary =
        dumpproc_symbolizeCrashFrame(threads, core.get(), list, root, signal, suppressionConfig,
                                     [&root](const std::string& path) { return dumpproc_isTrustedImage(root, path); });
}

}  // namespace dumpproc
