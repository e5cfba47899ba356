/*
 * Presents a core dump to libunwind as a remote address space, so that the stacks of a dead
 * process can be walked. The callbacks receive the CoreHandle as their argument and answer from
 * the core's notes, its segments and the attached module files. A handle comes from open; images
 * are attached to supply bytes and unwind tables that the core lacks, and selectThread decides
 * whose registers are reported. Segments and mappings are found by binary search, so both lists
 * must be sorted by start address.
 */
#include "dumpproc/unwinding/CoreHandle.h"

#include <fcntl.h>
#include <libunwind.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/privilege/ProcessFiles.h"

// libunwind's search of a remote .eh_frame_hdr table; exported, not declared
// in its public headers.
extern "C" int _Ux86_64_dwarf_search_unwind_table(unw_addr_space_t as, unw_word_t ip, unw_dyn_info_t* info,
                                                  unw_proc_info_t* procedure, int needUnwindInfo, void* argument);

namespace dumpproc {

namespace {

// Serves as the unit of a mapping's pageOffset and as the alignment to which a module's first load
// address is rounded down.
const uint64_t CORE_PAGE = 4096;
// The .eh_frame_hdr encodings every toolchain writes: a 4-byte count and a
// table of 4-byte data-relative pairs.
const unsigned char EH_PE_UDATA4 = 0x03;
const unsigned char EH_PE_DATAREL_SDATA4 = 0x3b;

CoreHandle* handleOf(void* argument) { return static_cast<CoreHandle*>(argument); }

// libunwind's x86-64 register numbers (RAX .. R15, RIP) to their places in
// the thread status note's registers.
const int REGISTER_PLACES[] = {10, 12, 11, 5, 13, 14, 4, 19, 9, 8, 7, 6, 3, 2, 1, 0, 16};

int accessMemory(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void* argument) {
    // The core is only ever read, so a request to write is refused rather than ignored.
    if (write) return -UNW_EINVAL;
    uint64_t word = 0;
    int result = handleOf(argument)->readWord(address, word);
    if (result == 0) *value = word;
    return result;
}

int accessRegister(unw_addr_space_t, unw_regnum_t number, unw_word_t* value, int write, void* argument) {
    if (write) return -UNW_EINVAL;
    const CoreRegisters* registers = handleOf(argument)->selectedRegisters();
    // The table covers numbers 0 to 16; anything else is a bad register, as is any number while no
    // thread is selected. Number 7, the stack pointer, is looked up at place 19 of the note.
    if (registers == nullptr || number < 0 ||
        static_cast<size_t>(number) >= sizeof REGISTER_PLACES / sizeof REGISTER_PLACES[0]) {
        return -UNW_EBADREG;
    }
    *value = (*registers)[static_cast<size_t>(REGISTER_PLACES[number])];
    return 0;
}

int accessFloatRegister(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }

int resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }

// Reports that there is no list of procedures registered at run time, which leaves the tables in
// the module files as the source of unwind information.
int getDynamicInfoListAddress(unw_addr_space_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

// The tables found here are libunwind's own table format, which it releases
// itself; nothing of ours is allocated.
void putUnwindInfo(unw_addr_space_t, unw_proc_info_t*, void*) {}

int findProcedureInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* procedure, int needUnwindInfo,
                      void* argument) {
    CoreHandle* core = handleOf(argument);
    uint64_t loadBias = 0, low = 0, high = 0;
    const ModuleImage* image = core->moduleAt(ip, loadBias, low, high);
    uint64_t headerAddress = 0, headerOffset = 0;
    // Only an attached image can answer here; for an address in a module that was never attached,
    // libunwind is told that there is no information.
    if (image == nullptr || !image->ehFrameHeader(headerAddress, headerOffset)) return -UNW_ENOINFO;
    unsigned char header[4];
    uint32_t count = 0;
    // Byte 0 is the version, bytes 2 and 3 the encodings of the count and the table. A 4-byte
    // frame pointer follows the first four bytes, which puts the count at offset 8 and the table
    // at 12. Other encodings are refused because the search below assumes 8-byte pairs.
    if (!image->read(headerOffset, header, sizeof header) || header[0] != 1 || header[2] != EH_PE_UDATA4 ||
        header[3] != EH_PE_DATAREL_SDATA4 || !image->read(headerOffset + 8, &count, sizeof count)) {
        return -UNW_ENOINFO;
    }
    unw_dyn_info_t info;
    std::memset(&info, 0, sizeof info);
    info.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    info.start_ip = low;
    info.end_ip = high;
    // The table's values are relative to the header's own address, so the base is the header as
    // the process had it mapped: its address in the file plus the load bias.
    info.u.rti.segbase = loadBias + headerAddress;
    info.u.rti.table_data = loadBias + headerAddress + 12;
    // The length is counted in words, not bytes: 1000 pairs take 8000 bytes, which is 1000 words
    // of 8 bytes.
    info.u.rti.table_len = count * 8 / sizeof(unw_word_t);
    // The search reads the table through accessMemory with the same argument, so it ends in
    // readWord and can be served from the module file when the core omits those pages.
    return _Ux86_64_dwarf_search_unwind_table(space, ip, &info, procedure, needUnwindInfo, argument);
}

int getProcedureName(unw_addr_space_t, unw_word_t ip, char* buffer, size_t size, unw_word_t* offset, void* argument) {
    uint64_t loadBias = 0, low = 0, high = 0;
    const ModuleImage* image = handleOf(argument)->moduleAt(ip, loadBias, low, high);
    std::string name;
    uint64_t into = 0;
    // Symbols are looked up by the file's own addresses, hence the bias is taken off. A size of 0
    // is refused before size - 1 below could wrap around.
    if (image == nullptr || size == 0 || !image->symbolAt(ip - loadBias, name, into)) return -UNW_ENOINFO;
    std::strncpy(buffer, name.c_str(), size - 1);
    buffer[size - 1] = '\0';
    if (offset != nullptr) *offset = into;
    // A name that does not fit is left cut and terminated in the buffer, but the result says so.
    // With a size of 10, nine characters fit and ten do not.
    return name.size() < size ? 0 : -UNW_ENOMEM;
}

unw_accessors_t accessors() {
    unw_accessors_t table;
    // Callbacks that are not set below stay null instead of holding stack garbage.
    std::memset(&table, 0, sizeof table);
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

std::unique_ptr<CoreHandle> CoreHandle::open(const std::string& path, std::string& error) {
    std::unique_ptr<CoreHandle> core(new CoreHandle());
    if (!dumpproc_readCoreNotes(path, core->notes_, error)) return nullptr;
    unw_accessors_t table = accessors();
    // The 0 asks for the host's byte order. The table can be a local because libunwind keeps its
    // own copy of it.
    core->addressSpace_ = unw_create_addr_space(&table, 0);
    if (core->addressSpace_ == nullptr) {
        error = ADDRESS_SPACE_FAILED;
        return nullptr;
    }
    // Our own copy of the core; only its bytes are read, never a file it names.
    core->fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    // The type is tested on the opened descriptor, so the file checked is the one read later. The
    // non-blocking open keeps a FIFO at this path from hanging the call before the test rejects
    // it.
    if (core->fd_ < 0 || ::fstat(core->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "cannot open " + path;
        return nullptr;
    }
    return core;
}

CoreHandle::~CoreHandle() {
    if (fd_ >= 0) ::close(fd_);
    if (addressSpace_ != nullptr) unw_destroy_addr_space(addressSpace_);
}

// Affects only modules attached afterwards, as attachImage keeps the first result for each path;
// set it before attaching.
void CoreHandle::setSysroot(const std::string& sysroot) { sysroot_ = sysroot; }

// Opens each path once and remembers the outcome, a failure too, as a null image. Further mappings
// of the same file share that image, and a file that could not be opened is not tried again.
bool CoreHandle::attachImage(const MappedModule& module) {
    auto found = images_.find(module.path);
    if (found == images_.end()) {
        found =
            images_.emplace(module.path, ModuleImage::open(dumpproc_openMappedFile(pid_, module, sysroot_, nullptr)))
                .first;
    }
    // Read through our accessors only (readFromFiles).
    return found->second != nullptr;
}

bool CoreHandle::addBackingFile(const MappedModule& module) {
    if (!attachImage(module)) return false;
    const std::vector<MappedModule>& files = notes_.files;
    // Finds the first mapping that starts at module.start; the loop then goes through those with
    // the same start, looking for the same path.
    auto entry = std::lower_bound(files.begin(), files.end(), module.start,
                                  [](const MappedModule& file, uint64_t start) { return file.start < start; });
    bool listed = false;
    for (; entry != files.end() && entry->start == module.start && !listed; ++entry) {
        listed = entry->path == module.path;
    }
    if (!listed) {
        MappedModule extra;
        extra.start = module.start;
        // The extra entry spans a single byte and goes to extraFiles_, which mappingAt does not
        // search. Address lookups therefore still see only the mappings from the core's notes.
        extra.end = module.start + 1;
        extra.path = module.path;
        extraFiles_.push_back(extra);
    }
    return true;
}

int CoreHandle::attachListedFiles() {
    int attached = 0;
    for (const MappedModule& module : notes_.files) {
        // Only the mapping of a file's beginning is considered, so the usual several mappings of
        // one library count once. A library loaded twice counts twice.
        if (module.pageOffset == 0 && attachImage(module)) ++attached;
    }
    return attached;
}

int CoreHandle::threadCount() const { return static_cast<int>(notes_.threadRegisters.size()); }

bool CoreHandle::selectThread(int index) {
    // A refused index leaves the earlier selection in place.
    if (index < 0 || index >= threadCount()) return false;
    selected_ = index;
    return true;
}

const CoreRegisters* CoreHandle::selectedRegisters() const {
    return selected_ >= 0 && selected_ < threadCount() ? &notes_.threadRegisters[static_cast<size_t>(selected_)]
                                                       : nullptr;
}

// Tries the core's own bytes first, then the attached files, since a page the process changed is
// right only in the core. Returns 0 or a negative libunwind code, and sets value only on success.
int CoreHandle::readWord(uint64_t address, uint64_t& value) const {
    uint64_t word = 0;
    bool covered = false;
    // The segment that starts last at or below the address (they are sorted).
    const std::vector<CoreSegment>& segments = notes_.segments;
    auto next = std::upper_bound(segments.begin(), segments.end(), address,
                                 [](uint64_t wanted, const CoreSegment& segment) { return wanted < segment.vaddr; });
    if (next != segments.begin()) {
        const CoreSegment& segment = *(next - 1);
        const uint64_t into = address - segment.vaddr;
        covered = into < segment.memorySize;
        // Testing into against fileSize first keeps the subtraction from wrapping. The whole word
        // must lie in the stored part: with 4096 bytes stored, offset 4088 is read here, while
        // 4090 has only 6 bytes left and goes on to the files.
        if (covered && into <= segment.fileSize && segment.fileSize - into >= sizeof word) {
            if (::pread(fd_, &word, sizeof word, static_cast<off_t>(segment.fileOffset + into)) !=
                static_cast<ssize_t>(sizeof word)) {
                return -UNW_EUNSPEC;
            }
            value = word;
            return 0;
        }
    }
    // Memory the core left out (a file's unchanged pages) is read from the file.
    if (readFromFiles(address, &word, sizeof word)) {
        value = word;
        return 0;
    }
    // The two codes tell apart memory that a segment describes but whose bytes could not be had,
    // and an address outside the segments.
    return covered ? -UNW_EUNSPEC : -UNW_EINVAL;
}

bool CoreHandle::procedureName(uint64_t ip, std::string& name, uint64_t& offset) const {
    char buffer[4000];
    unw_word_t procedureOffset = 0;
    // The const_cast only fits the callback's void pointer; the lookup does not change the handle.
    // A name of 4000 characters or more counts as not found, because the callback reports it as
    // cut.
    if (getProcedureName(addressSpace_, static_cast<unw_word_t>(ip), buffer, sizeof buffer, &procedureOffset,
                         const_cast<CoreHandle*>(this)) != 0) {
        return false;
    }
    name = buffer;
    offset = procedureOffset;
    return true;
}

const MappedModule* CoreHandle::mappingAt(uint64_t address) const {
    const std::vector<MappedModule>& files = notes_.files;
    auto next = std::upper_bound(files.begin(), files.end(), address,
                                 [](uint64_t wanted, const MappedModule& file) { return wanted < file.start; });
    // No mapping starts at or below the address, so there is no previous element to look at.
    if (next == files.begin()) return nullptr;
    const MappedModule& module = *(next - 1);
    // The end is exclusive, and an address in a gap after the mapping gives null: one from 0x1000
    // to 0x2000 holds 0x1fff but not 0x2000.
    return address < module.end ? &module : nullptr;
}

bool CoreHandle::readFromFiles(uint64_t address, void* buffer, size_t length) const {
    const MappedModule* module = mappingAt(address);
    // The read must fit in one mapping, as the next may belong to another file. The subtraction
    // cannot wrap, since mappingAt returned a mapping that ends above the address.
    if (module == nullptr || module->end - address < length) return false;
    auto found = images_.find(module->path);
    if (found == images_.end() || !found->second) return false;
    // Guards the multiplication below against overflow from a page offset in the notes.
    if (module->pageOffset > UINT64_MAX / CORE_PAGE) return false;
    // For a mapping with page offset 2, an address 16 bytes past its start is read at 2 * 4096 +
    // 16 = 8208 in the file.
    return found->second->read(module->pageOffset * CORE_PAGE + (address - module->start), buffer, length);
}

const ModuleImage* CoreHandle::moduleAt(uint64_t ip, uint64_t& loadBias, uint64_t& low, uint64_t& high) const {
    const MappedModule* module = mappingAt(ip);
    if (module == nullptr) return nullptr;
    auto found = images_.find(module->path);
    if (found == images_.end() || !found->second) return nullptr;
    // The module's extent and base: its mappings of the same file, the base
    // being the one of file offset 0.
    bool based = false;
    uint64_t base = 0;
    low = UINT64_MAX;
    high = 0;
    for (const MappedModule& part : notes_.files) {
        if (part.path != module->path) continue;
        // Takes the nearest beginning at or below ip, so that when a file is loaded twice the copy
        // containing ip supplies the base.
        if (part.pageOffset == 0 && part.start <= ip && (!based || part.start > base)) {
            base = part.start;
            based = true;
        }
    }
    if (!based) return nullptr;
    // The extent needs a second pass because the base is final only after the first; mappings of
    // the file below it are left out.
    for (const MappedModule& part : notes_.files) {
        if (part.path != module->path || part.start < base) continue;
        if (part.start < low) low = part.start;
        if (part.end > high) high = part.end;
    }
    // A library whose first load address is 0 gets its base as the bias. A program linked at
    // 0x400000 and mapped there gets 0. The rounding matches the page alignment of mappings:
    // 0x400040 counts as 0x400000.
    loadBias = base - (found->second->firstLoadAddress() & ~(CORE_PAGE - 1));
    return found->second.get();
}

}  // namespace dumpproc
