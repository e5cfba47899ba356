/*
 * Opens a core dump for unwinding with libunwind and fills in from the mapped ELF files what the
 * core does not hold. The address space gets a table of callbacks whose argument must be the
 * CoreHandle, from which they take the _UCD handle or look up a module. open() reads the core's
 * notes before it creates the address space and the _UCD handle. Backing files have to be attached
 * after that, because the memory fallback, the unwind tables and the symbol names all rely on the
 * images loaded then.
 */
#include "dumpproc/CoreHandle.h"

#include <libunwind-coredump.h>

#include <cstring>

#include "dumpproc/DumpPaths.h"
#include "dumpproc/FileOperations.h"

// libunwind's search of a remote .eh_frame_hdr table; exported, not declared
// in its public headers.
extern "C" int _Ux86_64_dwarf_search_unwind_table(unw_addr_space_t as, unw_word_t ip, unw_dyn_info_t* info,
                                                  unw_proc_info_t* procedure, int needUnwindInfo, void* argument);

namespace dumpproc {

namespace {

// Turns the page offsets of file mappings into bytes and rounds a load address down to the start
// of its page.
const uint64_t PAGE = 4096;
// The .eh_frame_hdr encodings every toolchain writes: a 4-byte count and a
// table of 4-byte data-relative pairs.
const unsigned char EH_PE_UDATA4 = 0x03;
const unsigned char EH_PE_DATAREL_SDATA4 = 0x3b;

// Holds only if a cursor is initialised with the CoreHandle as its argument, not with the _UCD
// handle.
CoreHandle* handleOf(void* argument) { return static_cast<CoreHandle*>(argument); }

// Asks the core first and reads from the mapped file when that fails, since a core can leave out
// file-backed pages. Writes never fall back. When both reads fail, the caller gets the core's
// error code.
int accessMemory(unw_addr_space_t space, unw_word_t address, unw_word_t* value, int write, void* argument) {
    CoreHandle* core = handleOf(argument);
    int result = _UCD_access_mem(space, address, value, write, core->handle());
    if (result == 0 || write) return result;
    return core->readFromFiles(address, value, sizeof *value) ? 0 : result;
}

// The _UCD functions expect their own handle as the argument, so this callback and the similar
// ones below unwrap it from the CoreHandle.
int accessRegister(unw_addr_space_t space, unw_regnum_t number, unw_word_t* value, int write, void* argument) {
    return _UCD_access_reg(space, number, value, write, handleOf(argument)->handle());
}

int accessFloatRegister(unw_addr_space_t space, unw_regnum_t number, unw_fpreg_t* value, int write, void* argument) {
    return _UCD_access_fpreg(space, number, value, write, handleOf(argument)->handle());
}

int resume(unw_addr_space_t space, unw_cursor_t* cursor, void* argument) {
    return _UCD_resume(space, cursor, handleOf(argument)->handle());
}

// Answers that there is no list of procedures registered at run time, which leaves the lookup to
// findProcedureInfo.
int getDynamicInfoListAddress(unw_addr_space_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

// The tables found here are libunwind's own table format, which it releases
// itself; nothing of ours is allocated.
void putUnwindInfo(unw_addr_space_t, unw_proc_info_t*, void*) {}

// Describes the module's .eh_frame_hdr to libunwind and lets it search the table. The search reads
// the entries through accessMemory, so they may come from the file when the core lacks them.
// Without an image, a header or the expected encodings the answer is -UNW_ENOINFO.
int findProcedureInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* procedure, int needUnwindInfo,
                      void* argument) {
    CoreHandle* core = handleOf(argument);
    uint64_t loadBias = 0, low = 0, high = 0;
    const ModuleImage* image = core->moduleAt(ip, loadBias, low, high);
    uint64_t headerAddress = 0, headerOffset = 0;
    if (image == nullptr || !image->ehFrameHeader(headerAddress, headerOffset)) return -UNW_ENOINFO;
    // Byte 0 is the version, and bytes 1 to 3 are the encodings of the frame pointer, the count
    // and the table. The pointer takes bytes 4 to 7 and the count bytes 8 to 11, so the table
    // starts at 12.
    unsigned char header[4];
    uint32_t count = 0;
    if (!image->read(headerOffset, header, sizeof header) || header[0] != 1 || header[2] != EH_PE_UDATA4 ||
        header[3] != EH_PE_DATAREL_SDATA4 || !image->read(headerOffset + 8, &count, sizeof count)) {
        return -UNW_ENOINFO;
    }
    unw_dyn_info_t info;
    std::memset(&info, 0, sizeof info);
    info.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    info.start_ip = low;
    info.end_ip = high;
    // The table's values are relative to the start of the header, so the segment base is the
    // header's address in the crashed process, not its offset in the file.
    info.u.rti.segbase = loadBias + headerAddress;
    info.u.rti.table_data = loadBias + headerAddress + 12;
    // The length is in words, not entries. An entry is two 4-byte values, so with 8-byte words 100
    // entries give 100 * 8 / 8 = 100.
    info.u.rti.table_len = count * 8 / sizeof(unw_word_t);
    return _Ux86_64_dwarf_search_unwind_table(space, ip, &info, procedure, needUnwindInfo, argument);
}

// Looks the symbol up by its address in the file, which is ip less the load bias. A name that does
// not fit is cut, still terminated, and reported as -UNW_ENOMEM: "main" in a buffer of 4 leaves
// "mai".
int getProcedureName(unw_addr_space_t, unw_word_t ip, char* buffer, size_t size, unw_word_t* offset,
                     void* argument) {
    uint64_t loadBias = 0, low = 0, high = 0;
    const ModuleImage* image = handleOf(argument)->moduleAt(ip, loadBias, low, high);
    std::string name;
    uint64_t into = 0;
    // A size of 0 has to be refused here, because size - 1 would wrap around below.
    if (image == nullptr || size == 0 || !image->symbolAt(ip - loadBias, name, into)) return -UNW_ENOINFO;
    std::strncpy(buffer, name.c_str(), size - 1);
    buffer[size - 1] = '\0';
    if (offset != nullptr) *offset = into;
    return name.size() < size ? 0 : -UNW_ENOMEM;
}

// Starts from libunwind's own core accessors, so an entry not replaced here keeps its default.
unw_accessors_t accessors() {
    unw_accessors_t table = _UCD_accessors;
    table.find_proc_info = findProcedureInfo;
    table.put_unwind_info = putUnwindInfo;
    table.get_dyn_info_list_addr = getDynamicInfoListAddress;
    table.access_mem = accessMemory;
    table.access_reg = accessRegister;
    table.access_fpreg = accessFloatRegister;
    table.resume = resume;
    table.get_proc_name = getProcedureName;
    return table;
}

}  // namespace

// Returns null with error filled in when a step fails. The half-built handle then goes through the
// destructor, which skips what is still null.
std::unique_ptr<CoreHandle> CoreHandle::open(const std::string& path, std::string& error) {
    std::unique_ptr<CoreHandle> core(new CoreHandle());
    if (!dumpproc_readCoreNotes(path, core->notes_, error)) return nullptr;
    // A local table is enough because libunwind copies it into the address space. The 0 asks for
    // the host's byte order.
    unw_accessors_t table = accessors();
    core->addressSpace_ = unw_create_addr_space(&table, 0);
    if (core->addressSpace_ == nullptr) {
        error = ADDRESS_SPACE_FAILED;
        return nullptr;
    }
    core->core_ = _UCD_create(path.c_str());
    if (core->core_ == nullptr) {
        error = "_UCD_create failed for " + path;
        return nullptr;
    }
    return core;
}

CoreHandle::~CoreHandle() {
    if (core_ != nullptr) _UCD_destroy(core_);
    if (addressSpace_ != nullptr) unw_destroy_addr_space(addressSpace_);
}

// Takes effect for files attached from now on. Images are kept under the path without the prefix,
// so one already loaded is not opened again.
void CoreHandle::setSysroot(const std::string& sysroot) { sysroot_ = sysroot; }

// Opens each path once and keeps the result, even a null one, so a failed open is not repeated.
// The answer says whether our own image is usable; the result of libunwind's call does not change
// it.
bool CoreHandle::addBackingFileAtVaddr(uint64_t start, const std::string& path) {
    std::string file = dumpproc_prefixPath(sysroot_, path);
    if (dumpproc_getElfClass(file) == 0) return false;
    auto found = images_.find(path);
    if (found == images_.end()) found = images_.emplace(path, ModuleImage::open(file)).first;
    if (!found->second) return false;
    (void)_UCD_add_backing_file_at_vaddr(core_, static_cast<unsigned long>(start), file.c_str());
    // A file that the notes do not list at this start is remembered separately, with a range of
    // one byte, since this call knows only where it begins.
    bool listed = false;
    for (const MappedModule& module : notes_.files) listed = listed || (module.start == start && module.path == path);
    if (!listed) {
        MappedModule extra;
        extra.start = start;
        extra.end = start + 1;
        extra.path = path;
        extraFiles_.push_back(extra);
    }
    return true;
}

// Only mappings of file offset 0 qualify, because the file is registered by the address where its
// beginning lies. The result counts mappings, so a file mapped twice from offset 0 counts twice.
int CoreHandle::attachListedFiles() {
    int attached = 0;
    for (const MappedModule& module : notes_.files) {
        if (module.pageOffset == 0 && addBackingFileAtVaddr(module.start, module.path)) ++attached;
    }
    return attached;
}

int CoreHandle::threadCount() const { return _UCD_get_num_threads(core_); }

bool CoreHandle::selectThread(int index) {
    if (index < 0 || index >= threadCount()) return false;
    _UCD_select_thread(core_, index);
    return true;
}

// Gives direct callers the same fallback to the files as accessMemory. On failure value keeps its
// old content.
int CoreHandle::readWord(uint64_t address, uint64_t& value) const {
    unw_word_t word = 0;
    int result = _UCD_access_mem(addressSpace_, static_cast<unw_word_t>(address), &word, 0, core_);
    if (result != 0 && readFromFiles(address, &word, sizeof word)) result = 0;
    if (result == 0) value = word;
    return result;
}

// Shares the lookup with libunwind's callback. The const_cast serves only the untyped argument, as
// the lookup itself changes nothing. A name of 4000 characters or more counts as not found.
bool CoreHandle::procedureName(uint64_t ip, std::string& name, uint64_t& offset) const {
    char buffer[4000];
    unw_word_t procedureOffset = 0;
    if (getProcedureName(addressSpace_, static_cast<unw_word_t>(ip), buffer, sizeof buffer, &procedureOffset,
                         const_cast<CoreHandle*>(this)) != 0) {
        return false;
    }
    name = buffer;
    offset = procedureOffset;
    return true;
}

// Ranges include their start and exclude their end, so an address where two mappings touch belongs
// to the upper one.
const MappedModule* CoreHandle::mappingAt(uint64_t address) const {
    for (const MappedModule& module : notes_.files) {
        if (address >= module.start && address < module.end) return &module;
    }
    return nullptr;
}

// The whole range must lie in one mapping whose image is loaded. The length is compared with end -
// address, which cannot wrap because mappingAt ensures address < end. With pageOffset 2, an
// address 16 bytes into the mapping is read at 2 * 4096 + 16 = 8208.
bool CoreHandle::readFromFiles(uint64_t address, void* buffer, size_t length) const {
    const MappedModule* module = mappingAt(address);
    if (module == nullptr || module->end - address < length) return false;
    auto found = images_.find(module->path);
    if (found == images_.end() || !found->second) return false;
    if (module->pageOffset > UINT64_MAX / PAGE) return false;
    return found->second->read(module->pageOffset * PAGE + (address - module->start), buffer, length);
}

// The output values count only when an image is returned; a null result can leave low and high
// changed.
const ModuleImage* CoreHandle::moduleAt(uint64_t ip, uint64_t& loadBias, uint64_t& low, uint64_t& high) const {
    const MappedModule* module = mappingAt(ip);
    if (module == nullptr) return nullptr;
    auto found = images_.find(module->path);
    if (found == images_.end() || !found->second) return nullptr;
    // The module's extent and base: its mappings of the same file, the base
    // being the one of file offset 0.
    bool based = false;
    // The same file may be mapped more than once, so the highest base at or below ip wins.
    uint64_t base = 0;
    low = UINT64_MAX;
    high = 0;
    for (const MappedModule& part : notes_.files) {
        if (part.path != module->path) continue;
        if (part.pageOffset == 0 && part.start <= ip && (!based || part.start > base)) {
            base = part.start;
            based = true;
        }
    }
    if (!based) return nullptr;
    // Parts below the chosen base are left out of the extent, as they belong to an earlier mapping
    // of the file.
    for (const MappedModule& part : notes_.files) {
        if (part.path != module->path || part.start < base) continue;
        if (part.start < low) low = part.start;
        if (part.end > high) high = part.end;
    }
    // The bias is what turns an address in the file into one in the process. A base of 0x400000
    // with a first load address of 0x400000 gives 0; a first load address of 0 gives the base
    // itself.
    loadBias = base - (found->second->firstLoadAddress() & ~(PAGE - 1));
    return found->second.get();
}

}  // namespace dumpproc
