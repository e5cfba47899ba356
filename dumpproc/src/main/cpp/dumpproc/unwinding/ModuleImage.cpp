/*
 * Maps a whole ELF file and answers queries straight from the mapping. open() validates the file,
 * closes the descriptor, and records the load address and unwind-table header while it walks the
 * program headers. symbolAt() walks the section headers anew on each call and caches nothing. Both
 * reach the bytes through at(), which holds the one comparison of a range with the mapping's size.
 * The destructor gives the mapping back.
 */
#include "dumpproc/unwinding/ModuleImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace dumpproc {

namespace {

// Larger files are not libraries we could need to unwind through.
const uint64_t MODULE_SIZE_LIMIT = 4ULL << 30;

// Copies a structure out instead of pointing into the mapping, so the offset need not be aligned
// for T. On failure nothing is copied and value keeps what it held.
template <class T>
bool load(const ModuleImage& image, uint64_t offset, T& value) {
    return image.read(offset, &value, sizeof value);
}

}  // namespace

std::unique_ptr<ModuleImage> ModuleImage::open(int fd) {
    if (fd < 0) return nullptr;
    struct stat status;
    // The lower bound guarantees that the ELF header read below fits, and also keeps an empty file
    // away from mmap.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr)) ||
        static_cast<uint64_t>(status.st_size) > MODULE_SIZE_LIMIT) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ModuleImage> image(new ModuleImage());
    void* mapping = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return nullptr;
    // From here the image owns the mapping, so the early returns below release it through the
    // destructor.
    image->mapping_ = mapping;
    image->size_ = static_cast<size_t>(status.st_size);

    Elf64_Ehdr header;
    // The entry size must match because the loop below steps through the table by
    // sizeof(Elf64_Phdr).
    if (!load(*image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return nullptr;
    }
    bool firstLoad = false;
    for (uint64_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment;
        if (!load(*image, header.e_phoff + index * sizeof segment, segment)) return nullptr;
        if (segment.p_type == PT_LOAD && segment.p_offset == 0 && !firstLoad) {
            firstLoad = true;
            image->firstLoadAddress_ = segment.p_vaddr;
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            image->hasEhFrameHeader_ = true;
            image->ehFrameHeaderAddress_ = segment.p_vaddr;
            image->ehFrameHeaderOffset_ = segment.p_offset;
        }
    }
    // Without a load segment at file offset 0 there is no firstLoadAddress_ to give, so the file
    // is refused.
    return firstLoad ? std::move(image) : nullptr;
}

ModuleImage::~ModuleImage() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

const unsigned char* ModuleImage::at(uint64_t offset, uint64_t length) const {
    // Subtracting after the first test avoids a sum that could wrap. With size_ 100, offset 90 and
    // length 20, 20 > 10 fails.
    if (offset > size_ || length > size_ - offset) return nullptr;
    return static_cast<const unsigned char*>(mapping_) + offset;
}

bool ModuleImage::read(uint64_t offset, void* buffer, size_t length) const {
    const unsigned char* bytes = at(offset, length);
    if (bytes == nullptr) return false;
    std::memcpy(buffer, bytes, length);
    return true;
}

bool ModuleImage::ehFrameHeader(uint64_t& address, uint64_t& offset) const {
    // Both outputs are written even when the result is false; they are then 0.
    address = ehFrameHeaderAddress_;
    offset = ehFrameHeaderOffset_;
    return hasEhFrameHeader_;
}

bool ModuleImage::symbolAt(uint64_t address, std::string& name, uint64_t& offset) const {
    Elf64_Ehdr header;
    if (!load(*this, 0, header) || header.e_shentsize != sizeof(Elf64_Shdr)) return false;
    // The full symbol table is tried first; the dynamic one is reached only when the first yields
    // no name.
    for (uint32_t wanted : {static_cast<uint32_t>(SHT_SYMTAB), static_cast<uint32_t>(SHT_DYNSYM)}) {
        for (uint64_t index = 0; index < header.e_shnum; ++index) {
            Elf64_Shdr table;
            if (!load(*this, header.e_shoff + index * sizeof table, table)) return false;
            if (table.sh_type != wanted || table.sh_entsize != sizeof(Elf64_Sym)) continue;
            Elf64_Shdr strings;
            if (!load(*this, header.e_shoff + uint64_t(table.sh_link) * sizeof strings, strings)) continue;
            const char* text = reinterpret_cast<const char*>(at(strings.sh_offset, strings.sh_size));
            // The whole table is checked here once, which is why the loop below can ignore the
            // result of load().
            if (text == nullptr || at(table.sh_offset, table.sh_size) == nullptr) continue;
            const Elf64_Sym* best = nullptr;
            Elf64_Sym symbol;
            Elf64_Sym found = {};
            for (uint64_t entry = 0; entry < table.sh_size / sizeof symbol; ++entry) {
                (void)load(*this, table.sh_offset + entry * sizeof symbol, symbol);
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
                // A symbol at 0x1000 with size 0x20 holds 0x101f but not 0x1020. One of size 0
                // holds just its own address.
                bool inside = address >= symbol.st_value && (address - symbol.st_value < symbol.st_size ||
                                                             (symbol.st_size == 0 && address == symbol.st_value));
                // When ranges overlap, the symbol that starts closest below the address wins; on
                // equal starts the earlier entry stays.
                if (inside && (best == nullptr || symbol.st_value > found.st_value)) {
                    found = symbol;
                    best = &found;
                }
            }
            if (best == nullptr || found.st_name >= strings.sh_size) continue;
            // The name must end inside its string table, otherwise reading it as a C string would
            // run on into other bytes.
            const void* end = std::memchr(text + found.st_name, '\0', strings.sh_size - found.st_name);
            if (end == nullptr) continue;
            name.assign(text + found.st_name, static_cast<const char*>(end) - (text + found.st_name));
            offset = address - found.st_value;
            return true;
        }
    }
    return false;
}

}  // namespace dumpproc
