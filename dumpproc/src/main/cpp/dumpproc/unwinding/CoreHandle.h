// One core file opened for offline unwinding: libunwind's remote address space
// over our own accessors of the core (threads, registers and memory from our
// bounded note reader, which checks the whole core first), the sysroot prefix
// for library files, the core's mapped-file list and auxiliary vector, and
// attached files read at their real file offsets, which the unwind tables and
// symbol names are found through. libunwind never opens a file itself: the
// files the core names are opened as the crashed process's (ProcessFiles.h).
// The caller owns the handle; one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/base/MappedModule.h"
#include "dumpproc/unwinding/CoreNotes.h"
#include "dumpproc/unwinding/ModuleImage.h"

struct unw_addr_space;

namespace dumpproc {

class CoreHandle {
public:
    // The reason open gives when libunwind cannot make an address space.
    static constexpr const char* ADDRESS_SPACE_FAILED = "unw_create_addr_space failed";

    // Null with a reason when the file is no sound core or libunwind refuses it.
    static std::unique_ptr<CoreHandle> open(const std::string& path, std::string& error);
    ~CoreHandle();
    CoreHandle(const CoreHandle&) = delete;
    CoreHandle& operator=(const CoreHandle&) = delete;

    // Requires: called before any file is attached.
    void setSysroot(const std::string& sysroot);
    // The crashed process while it may still exist (0: never): its mapped
    // files are then read through its own mappings. Requires: as setSysroot.
    void setProcess(int pid) { pid_ = pid; }
    const std::string& sysroot() const { return sysroot_; }
    // The core file's descriptor, which a child reading the core is given.
    int descriptor() const { return fd_; }

    // The mapped files in the core's order (address order).
    const std::vector<MappedModule>& files() const { return notes_.files; }
    bool getAuxValue(uint64_t key, uint64_t& value) const { return notes_.getAuxValue(key, value); }
    const CoreNotes& notes() const { return notes_; }

    // Attaches every listed file whose page offset is 0 at its start address,
    // below the sysroot; files that are not ELF are skipped. The count attached.
    int attachListedFiles();
    // One more file mapped at the module's start, opened as the crashed
    // process's files are (ProcessFiles.h); false when it cannot be opened or
    // is no 64-bit ELF file. libunwind itself is never given a path.
    [[nodiscard]] bool addBackingFile(const MappedModule& module);

    int threadCount() const;
    // Requires: 0 <= index < threadCount(). False otherwise.
    [[nodiscard]] bool selectThread(int index);

    // The address space and the argument for unw_init_remote.
    unw_addr_space* addressSpace() const { return addressSpace_; }
    void* unwindArgument() { return this; }
    // The selected thread's registers; null before a thread is selected.
    const CoreRegisters* selectedRegisters() const;

    // Reads one 8-byte word of the crashed process: 0, -UNW_EINVAL (an address
    // no core segment covers) or another negative libunwind error.
    int readWord(uint64_t address, uint64_t& value) const;
    // Name of the procedure that holds ip and the offset into it; false when
    // none is found. The name is cut to 4000 bytes.
    [[nodiscard]] bool procedureName(uint64_t ip, std::string& name, uint64_t& offset) const;

    // Reads from the attached file that maps the address; false when none does.
    [[nodiscard]] bool readFromFiles(uint64_t address, void* buffer, size_t length) const;
    // The attached module holding ip: its image and the difference between
    // its addresses in the process and in the file.
    const ModuleImage* moduleAt(uint64_t ip, uint64_t& loadBias, uint64_t& low, uint64_t& high) const;

private:
    CoreHandle() = default;
    // Opens the module's file once per path; false when it is no usable image.
    bool attachImage(const MappedModule& module);
    const MappedModule* mappingAt(uint64_t address) const;

    unw_addr_space* addressSpace_ = nullptr;
    int fd_ = -1;
    int selected_ = -1;
    CoreNotes notes_;
    std::vector<MappedModule> extraFiles_;
    std::map<std::string, std::unique_ptr<ModuleImage>> images_;
    std::string sysroot_;
    int pid_ = 0;
};

}  // namespace dumpproc
