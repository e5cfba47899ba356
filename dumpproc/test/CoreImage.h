// Builds small ELF core images in memory for the core reader's tests and fuzz
// seeds: one PT_NOTE segment of "CORE" notes.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dumpproc {
namespace test {

// The sizes in the header leave out the padding, but the name's size includes its zero byte.
// Padding is computed from the segment's start, so the segment must hold nothing but notes.
inline void appendNote(std::string& segment, uint32_t type, const std::string& desc, const char* name = "CORE") {
    Elf64_Nhdr header;
    header.n_namesz = static_cast<Elf64_Word>(std::strlen(name) + 1);
    header.n_descsz = static_cast<Elf64_Word>(desc.size());
    header.n_type = type;
    segment.append(reinterpret_cast<const char*>(&header), sizeof header);
    segment.append(name, header.n_namesz);
    // "CORE" takes 12 + 5 = 17 bytes, padded to 20.
    segment.resize((segment.size() + 3) & ~size_t(3), '\0');
    segment += desc;
    segment.resize((segment.size() + 3) & ~size_t(3), '\0');
}

// Writes the value in the machine's byte order and at the width of T, so callers name the type
// where the argument's own type could differ.
template <class T>
void appendValue(std::string& text, T value) {
    text.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// 336 bytes is the size of the x86-64 thread status, with the thread id at 32; the rest, registers
// included, stays zero.
inline std::string threadStatus(int32_t tid) {
    std::string desc(336, '\0');
    std::memcpy(&desc[32], &tid, sizeof tid);
    return desc;
}

struct FileEntry {
    // pageOffset counts pages, not bytes: 3 with pages of 4096 means file offset 12288.
    uint64_t start, end, pageOffset;
    std::string path;
};

inline std::string fileNote(const std::vector<FileEntry>& files, uint64_t pageSize = 4096) {
    std::string desc;
    appendValue<uint64_t>(desc, files.size());
    appendValue<uint64_t>(desc, pageSize);
    for (const FileEntry& file : files) {
        appendValue(desc, file.start);
        appendValue(desc, file.end);
        appendValue(desc, file.pageOffset);
    }
    // The paths are matched to the ranges by position alone, so both loops must keep the same
    // order. The zero is added as a character, because an empty-looking string literal would add
    // nothing.
    for (const FileEntry& file : files) desc += file.path + '\0';
    return desc;
}

inline std::string auxvNote(const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
    std::string desc;
    for (const auto& entry : entries) {
        appendValue(desc, entry.first);
        appendValue(desc, entry.second);
    }
    // The closing pair is added here, so entries must not contain it; an empty list still gives 16
    // bytes.
    appendValue<uint64_t>(desc, AT_NULL);
    appendValue<uint64_t>(desc, 0);
    return desc;
}

// An ELF core header, one PT_NOTE program header, then the segment.
inline std::string coreImage(const std::string& segment) {
    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr note = {};
    note.p_type = PT_NOTE;
    // The segment starts at 64 + 56 = 120, directly after the two headers.
    note.p_offset = sizeof header + sizeof note;
    note.p_filesz = segment.size();
    std::string image(reinterpret_cast<const char*>(&header), sizeof header);
    image.append(reinterpret_cast<const char*>(&note), sizeof note);
    return image + segment;
}

// Holds two threads, two mapped files and an auxiliary vector, then a note under another name that
// a reader of "CORE" notes has to pass over.
inline std::string sampleSegment() {
    std::string segment;
    appendNote(segment, NT_PRSTATUS, threadStatus(101));
    appendNote(segment, NT_PRSTATUS, threadStatus(102));
    appendNote(
        segment, NT_FILE,
        fileNote({{0x400000, 0x401000, 0, "/usr/bin/app"}, {0x7f0000000000, 0x7f0000002000, 3, "/lib/libc.so.6"}}));
    appendNote(segment, NT_AUXV, auxvNote({{AT_PAGESZ, 4096}, {AT_ENTRY, 0x401020}}));
    appendNote(segment, NT_X86_XSTATE, "ignored: not a CORE note", "LINUX");
    return segment;
}

}  // namespace test
}  // namespace dumpproc
