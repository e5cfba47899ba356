// Go recognition: in an executable file by its Go sections, read through one
// 1024-byte window so that large binaries cost a few reads; in the own process
// by the main program's Go note or its exported cgo entry points.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "processgroupid/ExecutableProbes.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/RawSystemCalls.h"

namespace processgroupid {

namespace {

// Also the largest range one request may ask for, and so the limit for a section name with its
// NUL.
const size_t WINDOW_SIZE = 1024;

// Serves ranges of the file from a window; a range the window cannot hold
// whole reloads it at the range's offset. A failed request fails the reader.
class WindowReader {
public:
    explicit WindowReader(int fd) : fd_(fd) {}

    // The returned pointer leads into the window and holds only until the next call, which may
    // refill it. Failure is permanent: after one failed request each later one returns NULL, so
    // callers may check late but cannot retry.
    const uint8_t* get(uint64_t offset, size_t count) {
        if (failed_ || count == 0 || count > WINDOW_SIZE) {
            failed_ = true;
            return nullptr;
        }
        // Compared without a sum, which a forged offset far past the window
        // would wrap back into it.
        if (offset >= start_ && offset - start_ <= held_ && count <= held_ - (offset - start_)) {
            return window_ + (offset - start_);
        }
        // A range that straddles the window's end comes here too. With bytes 0 to 1023 held, a
        // request for 64 bytes at 1000 finds only 24 of them, so the window is refilled from 1000.
        ssize_t n = ::pread(fd_, window_, WINDOW_SIZE, static_cast<off_t>(offset));
        if (n < 0) n = 0;
        start_ = offset;
        held_ = static_cast<size_t>(n);
        // A short read near the end of the file is fine as long as it covers the requested bytes;
        // a read error was turned into 0 bytes and fails here.
        if (held_ < count) {
            failed_ = true;
            return nullptr;
        }
        return window_;
    }

private:
    // Borrowed: the reader never closes it, so it must stay open for as long as get is called.
    int fd_;
    bool failed_ = false;
    uint64_t start_ = 0;
    size_t held_ = 0;
    uint8_t window_[WINDOW_SIZE];
};

// Copies the value out because the offset within the window need not be aligned for T. The caller
// must have requested enough bytes to cover offset plus the size of T.
template <typename T>
T field(const uint8_t* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// One match is enough, and the whole name has to be equal.
const char* const GO_SECTIONS[] = {".gopclntab", ".note.go.buildid", ".gosymtab"};

struct NameTable {
    uint64_t offset;
    uint64_t size;
};

enum HeaderOutcome { HEADER_OK, HEADER_NOT_ELF, HEADER_FAILED };

// Byte 4 is the ELF class, 1 for 32-bit and 2 for 64-bit; byte 6 is the identification version.
bool isElf(const uint8_t* header, uint8_t elfClass) {
    return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' && header[4] == elfClass &&
           header[6] == 1;
}

// The section-name table's place from the ELF header of either class.
HeaderOutcome findNameTable(WindowReader& reader, const char* path, NameTable* table) {
    const uint8_t* header = reader.get(0, 64);
    bool is64 = header != nullptr && isElf(header, 2);
    if (!is64) {
        header = reader.get(0, 52);
        if (header == nullptr) {
            processgroupid_log(PGI_LOG_INFO, "GoTechDetector: failed to read ELF header '%s'", path);
            return HEADER_FAILED;
        }
        if (!isElf(header, 1)) return HEADER_NOT_ELF;
    }
    // The two classes place the same fields at different offsets. All of them are copied out
    // before the next get, which may overwrite the bytes that header points to.
    uint16_t shentsize = field<uint16_t>(header, is64 ? 58 : 46);
    uint16_t shnum = field<uint16_t>(header, is64 ? 60 : 48);
    uint16_t shstrndx = field<uint16_t>(header, is64 ? 62 : 50);
    uint64_t shoff = is64 ? field<uint64_t>(header, 40) : field<uint32_t>(header, 32);
    // Index 0 means that the file has no section-name table. The entry size is checked because a
    // full 64-byte or 40-byte section header is read from the entry below.
    if (shstrndx == 0 || shstrndx >= shnum || shentsize < (is64 ? 64 : 40)) {
        processgroupid_log(PGI_LOG_INFO, "GoTechDetector: malformed elf executable '%s'", path);
        return HEADER_FAILED;
    }
    // With the section headers at 10000, index 28 and entries of 64 bytes, the wanted header is at
    // 10000 + 1792 = 11792.
    const uint8_t* section = reader.get(shoff + uint64_t(shstrndx) * shentsize, is64 ? 64 : 40);
    if (section == nullptr) {
        processgroupid_log(PGI_LOG_INFO, "GoTechDetector: failed to read section name table header '%s'", path);
        return HEADER_FAILED;
    }
    table->offset = is64 ? field<uint64_t>(section, 24) : field<uint32_t>(section, 16);
    table->size = is64 ? field<uint64_t>(section, 32) : field<uint32_t>(section, 20);
    return HEADER_OK;
}

// Section-name tables hold a few hundred bytes; a forged size is scanned no
// further than this.
const uint64_t NAME_TABLE_LIMIT = 1 << 20;

bool hasGoSection(WindowReader& reader, const NameTable& table) {
    uint64_t end = table.offset + (table.size < NAME_TABLE_LIMIT ? table.size : NAME_TABLE_LIMIT);
    // A table offset close to the 64-bit maximum makes the sum wrap to a value below the start;
    // such a table is rejected.
    if (end < table.offset) return false;
    uint64_t offset = table.offset;
    while (offset < end) {
        uint64_t remaining = end - offset;
        // The request is clamped to what is left of the table, because get fails when it cannot
        // deliver every byte asked for.
        size_t count = remaining > WINDOW_SIZE ? WINDOW_SIZE : static_cast<size_t>(remaining);
        const char* name = reinterpret_cast<const char*>(reader.get(offset, count));
        if (name == nullptr) return false;
        const char* terminator = static_cast<const char*>(std::memchr(name, '\0', count));
        // A name without its NUL inside the table or the window ends the scan.
        if (terminator == nullptr) return false;
        for (const char* goName : GO_SECTIONS) {
            // strcmp cannot run past the window here, since the NUL was found within count bytes.
            if (std::strcmp(name, goName) == 0) {
                processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: found section %s", goName);
                return true;
            }
        }
        // Steps over the name and its NUL: ".text" at offset 1 of the table is followed by the
        // name at 7. An empty name advances by one byte, so the loop always moves on.
        offset += static_cast<uint64_t>(terminator - name) + 1;
    }
    return false;
}

// ------------------------------------------------------------ own process

const int MAX_LOAD_RANGES = 6;

// The end is exclusive, one past the last mapped byte.
struct AddressRange {
    uintptr_t start;
    uintptr_t end;
};

// The block has to fit into a single range; one that spans two adjacent ranges is not accepted.
bool insideRange(const AddressRange* ranges, int count, uintptr_t address, uintptr_t size) {
    for (int i = 0; i < count; ++i) {
        if (ranges[i].start <= address && ranges[i].end >= address + size) return true;
    }
    return false;
}

// Walks the notes of one segment in memory. Each starts with three 32-bit words (name size,
// descriptor size, type), followed by the name and the descriptor, both padded to 4 bytes.
bool hasGoNote(uintptr_t start, uint64_t size) {
    uint64_t offset = 0;
    while (offset + 12 <= size) {
        const uint32_t* header = reinterpret_cast<const uint32_t*>(start + offset);
        uint32_t nameSize = header[0];
        uint32_t descriptorSize = header[1];
        uint32_t type = header[2];
        const char* name = reinterpret_cast<const char*>(start + offset + 12);
        // Note types are scoped by the name, so type 4 alone proves nothing and the letters "Go"
        // are needed as well.
        if (type == 4 && nameSize >= 3 && offset + 12 + 2 <= size && name[0] == 'G' && name[1] == 'o') return true;
        // A name of 4 bytes and a descriptor of 83 give 12 + 4 + 84, so the next note starts 100
        // bytes further on. The sizes are widened before rounding so that a value near the 32-bit
        // limit does not wrap to 0.
        uint64_t next =
            offset + 12 + ((uint64_t(nameSize) + 3) & ~uint64_t(3)) + ((uint64_t(descriptorSize) + 3) & ~uint64_t(3));
        if (next <= offset) break;
        offset = next;
    }
    return false;
}

const char* const CGO_SYMBOLS[] = {"crosscall2", "_cgo_panic", "_cgo_topofstack"};

// Decides in two stages. A Go note settles it during the walk over the program headers; otherwise
// the load ranges and the dynamic section gathered on that walk are used to search the dynamic
// string table for cgo names.
bool decideMainProgram(struct dl_phdr_info* info) {
    uintptr_t base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    AddressRange ranges[MAX_LOAD_RANGES];
    int rangeCount = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        } else if (header.p_type == PT_NOTE) {
            if (hasGoNote(base + header.p_vaddr, header.p_memsz)) {
                processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: found Go specific note section");
                return true;
            }
        } else if (header.p_type == PT_LOAD) {
            if (rangeCount == MAX_LOAD_RANGES) {
                processgroupid_log(PGI_LOG_INFO, "GoTechDetector: image exceeds mapped segment max");
                // Segments beyond the limit are not recorded, so a string table inside one of them
                // will not be found in any range below.
                continue;
            }
            ranges[rangeCount++] = {base + header.p_vaddr, base + header.p_vaddr + header.p_memsz};
        }
    }
    if (dynamic == nullptr) {
        processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: no dynamic section - giving up");
        return false;
    }
    processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: no note section, checking for well known symbols");
    uintptr_t table = 0;
    uintptr_t tableSize = 0;
    bool hasTable = false;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) {
            table = entry->d_un.d_ptr;
            hasTable = true;
        } else if (entry->d_tag == DT_STRSZ) {
            tableSize = entry->d_un.d_val;
        }
    }
    // A table of one byte holds just the empty name that ELF string tables begin with.
    if (!hasTable || tableSize <= 1) {
        processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: no string table");
        return false;
    }
    // Depending on the C library, the loader leaves this entry as an address relative to the load
    // base or replaces it with the absolute one. The value is tried as it stands first, and the
    // base is added only if no load range contains it. The strings are read only after one of the
    // two checks has passed.
    if (!insideRange(ranges, rangeCount, table, tableSize)) {
        if (!insideRange(ranges, rangeCount, table + base, tableSize)) {
            processgroupid_log(PGI_LOG_INFO, "GoTechDetector: could not map string table to segment");
            return false;
        }
        processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: string table address required relocation");
        table += base;
    }
    const char* strings = reinterpret_cast<const char*>(table);
    unsigned matched = 0;
    // Starts behind the leading empty name and stops as soon as two names have matched.
    for (uintptr_t offset = 1; offset < tableSize && matched < 2;) {
        const char* name = strings + offset;
        // The length is bounded by the rest of the table, so a last name without a NUL is not read
        // past the end.
        size_t length = strnlen(name, tableSize - offset);
        for (const char* symbol : CGO_SYMBOLS) {
            if (length == std::strlen(symbol) && std::memcmp(name, symbol, length) == 0) ++matched;
        }
        offset += length + 1;
    }
    processgroupid_log(PGI_LOG_DEBUG, "GoTechDetector: matched %u symbols", matched);
    // The symbols differ from each other, so one string adds at most one match and the count
    // cannot jump past 2.
    return matched == 2;
}

}  // namespace

// Has C linkage because it is passed to a C library function; data must point to a bool.
extern "C" int GoTechDetector_phdrCallback(struct dl_phdr_info* info, size_t, void* data) {
    *static_cast<bool*>(data) = decideMainProgram(info);
    return 1;  // the first object is the main program: the walk ends here
}

bool GoTechDetector_isGoExecutable(const char* path) {
    if (path == nullptr) return false;
    int fd = pgiutil_openRegularFile(path, nullptr);
    if (fd < 0) {
        processgroupid_log(PGI_LOG_INFO, "GoTechDetector: could not open executable '%s'", path);
        return false;
    }
    WindowReader reader(fd);
    NameTable table{};
    // The order matters: the table is filled in only when findNameTable returns HEADER_OK.
    bool isGo = findNameTable(reader, path, &table) == HEADER_OK && hasGoSection(reader, table);
    raw::close(fd);
    return isGo;
}

bool processgroupid_isGoExecutable(const char* path) { return GoTechDetector_isGoExecutable(path); }

// The callback runs before dl_iterate_phdr returns, so handing it the address of a local is fine.
// The answer stays false if no object is reported.
bool processgroupid_isGoProcess() {
    bool isGo = false;
    dl_iterate_phdr(GoTechDetector_phdrCallback, &isGo);
    return isGo;
}

}  // namespace processgroupid
