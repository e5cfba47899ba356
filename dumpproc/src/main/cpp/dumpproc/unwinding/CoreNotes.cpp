/*
 * Turns a core file's program headers and notes into a CoreNotes value, refusing the core at the
 * first count, size or offset that does not fit. The file and in-memory entry points differ in the
 * ReadAt callback they hand to parseCore, which checks the ELF header, walks the program headers,
 * keeps the loadable segments and passes note segments to dumpproc_parseNoteSegment. Results of
 * several note segments gather in the same CoreNotes, so the limits on files and threads apply to
 * the sums. A false return can leave notes partly filled, so use them only after true.
 */
#include "dumpproc/unwinding/CoreNotes.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace dumpproc {

namespace {

// Size of the x86-64 elf_prstatus the kernel writes; libunwind copies this many
// bytes from each status note, so a shorter one is refused.
const size_t NOTE_PRSTATUS_SIZE = 336;
const size_t NOTE_PRSTATUS_PID_OFFSET = 32;
// Copying 27 registers of 8 bytes from here ends at 112 + 216 = 328, inside the 336 bytes a status
// note must have, so one length check covers both the thread id and the registers.
const size_t PRSTATUS_REGISTERS_OFFSET = 112;
const uint64_t MAX_SEGMENTS = 1u << 20;
// Headers held in memory at once: 4096 of 56 bytes each are 229376 bytes, however many segments
// the core claims.
const uint64_t PROGRAM_HEADER_BLOCK = 4096;

// Reads length bytes at offset; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// Copies rather than casts the pointer, because note data is aligned to 4 bytes only and holds
// 8-byte values. The caller must have checked that sizeof(T) bytes are there.
template <class T>
T load(const unsigned char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The note sizes passed in are 32-bit
// values widened to 64 bits, so the addition cannot wrap.
uint64_t align4(uint64_t value) { return (value + 3) & ~uint64_t(3); }

// The note holds two 8-byte words (count and page size), then count entries of three words (start,
// end, file offset in pages), then one NUL-ended name per entry in the same order. Entries gather
// in a local list that joins notes.files at the very end, so a note refused halfway adds nothing.
bool parseFileNote(const unsigned char* desc, uint64_t size, CoreNotes& notes, std::string& error) {
    if (size < 16) {
        error = "NT_FILE note too short";
        return false;
    }
    uint64_t count = load<uint64_t>(desc);
    uint64_t pageSize = load<uint64_t>(desc + 8);
    // Dividing avoids a wrap in count * 24. A note of 100 bytes has room for (100 - 16) / 24 = 3
    // entries, so a count of 4 is refused before memory is reserved for it.
    if (count > (size - 16) / 24) {
        error = "NT_FILE count exceeds the note";
        return false;
    }
    // Files from earlier notes use up part of the limit; the min keeps the unsigned subtraction
    // from wrapping.
    if (count > CORE_FILES_LIMIT - std::min(notes.files.size(), CORE_FILES_LIMIT)) {
        error = "too many mapped files in the notes";
        return false;
    }
    if (pageSize == 0 || pageSize > (1u << 30) || (pageSize & (pageSize - 1)) != 0) {
        error = "NT_FILE page size not a power of two";
        return false;
    }
    const unsigned char* entries = desc + 16;
    const char* names = reinterpret_cast<const char*>(entries + count * 24);
    size_t namesLeft = static_cast<size_t>(size - 16 - count * 24);
    std::vector<MappedModule> files;
    files.reserve(static_cast<size_t>(count));
    for (uint64_t index = 0; index < count; ++index) {
        // The search is bounded by what is left of the note. With fewer names than entries,
        // namesLeft comes down to 0 and the next search finds nothing.
        const void* end = std::memchr(names, '\0', namesLeft);
        if (end == nullptr) {
            error = "NT_FILE name without end";
            return false;
        }
        size_t length = static_cast<size_t>(static_cast<const char*>(end) - names);
        MappedModule module;
        module.start = load<uint64_t>(entries + index * 24);
        module.end = load<uint64_t>(entries + index * 24 + 8);
        uint64_t offset = load<uint64_t>(entries + index * 24 + 16);
        // An empty range (end equal to start) is accepted. The offset is compared by division so
        // that the product below fits in 64 bits.
        if (module.end < module.start || offset > UINT64_MAX / pageSize) {
            error = "NT_FILE entry out of range";
            return false;
        }
        // pageOffset counts units of 4096 bytes whatever page size the note states: offset 2 with
        // pages of 65536 bytes gives 131072 / 4096 = 32.
        module.pageOffset = offset * pageSize / 4096;
        module.path.assign(names, length);
        files.push_back(std::move(module));
        names += length + 1;
        namesLeft -= length + 1;
    }
    notes.files.insert(notes.files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return true;
}

// Stops at the AT_NULL key or at the end of the note; a last piece shorter than 16 bytes is
// ignored rather than refused.
void parseAuxvNote(const unsigned char* desc, uint64_t size, CoreNotes& notes) {
    for (uint64_t at = 0; at + 16 <= size; at += 16) {
        uint64_t key = load<uint64_t>(desc + at);
        if (key == AT_NULL) break;
        notes.auxv.emplace_back(key, load<uint64_t>(desc + at + 8));
    }
}

bool parseCore(uint64_t fileSize, const ReadAt& readAt, CoreNotes& notes, std::string& error) {
    Elf64_Ehdr header;
    if (fileSize < sizeof header || !readAt(0, &header, sizeof header)) {
        error = "too short for an ELF header";
        return false;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_CORE || header.e_machine != EM_X86_64) {
        error = "not a 64-bit x86-64 ELF core";
        return false;
    }
    // The headers are read straight into an array of Elf64_Phdr, so with any other entry size
    // those after the first would be misread.
    if (header.e_phentsize != sizeof(Elf64_Phdr)) {
        error = "unexpected program header size";
        return false;
    }
    uint64_t segmentCount = header.e_phnum;
    if (segmentCount == PN_XNUM) {
        // Extended numbering: the count is in the first section header.
        Elf64_Shdr section;
        if (header.e_shoff == 0 || header.e_shoff > fileSize || fileSize - header.e_shoff < sizeof section ||
            !readAt(header.e_shoff, &section, sizeof section)) {
            error = "extended segment count unreadable";
            return false;
        }
        segmentCount = section.sh_info;
    }
    // Dividing the room left in the file avoids a product that could wrap. Past this check the
    // header offsets computed in the loop lie within the file.
    if (segmentCount > MAX_SEGMENTS || header.e_phoff > fileSize ||
        (fileSize - header.e_phoff) / sizeof(Elf64_Phdr) < segmentCount) {
        error = "program headers beyond the file";
        return false;
    }
    // Cleared only now, so a core refused by the checks above leaves the caller's earlier values
    // as they were.
    notes = CoreNotes();
    std::vector<unsigned char> buffer;
    std::vector<CoreSegment> loads;
    uint64_t noteBytes = 0;
    // Program headers are read a block at a time: a core may have a million.
    std::vector<Elf64_Phdr> headers;
    for (uint64_t index = 0; index < segmentCount; ++index) {
        // A block is read when the index reaches a multiple of 4096, and the last may be shorter:
        // 5000 segments take one block of 4096 and one of 904.
        const size_t inBlock = static_cast<size_t>(index % PROGRAM_HEADER_BLOCK);
        if (inBlock == 0) {
            headers.resize(static_cast<size_t>(std::min<uint64_t>(PROGRAM_HEADER_BLOCK, segmentCount - index)));
            if (!readAt(header.e_phoff + index * sizeof(Elf64_Phdr), headers.data(),
                        headers.size() * sizeof(Elf64_Phdr))) {
                error = "program header unreadable";
                return false;
            }
        }
        const Elf64_Phdr& segment = headers[inBlock];
        if (segment.p_type == PT_LOAD) {
            // Data beyond the file (a cut core) is not there to be read.
            CoreSegment load;
            load.vaddr = segment.p_vaddr;
            load.memorySize = segment.p_memsz;
            load.fileOffset = segment.p_offset;
            // In a file of 10000 bytes, a segment at offset 8192 that claims 4096 bytes keeps
            // 1808. The first test keeps the subtraction from wrapping.
            load.fileSize = segment.p_offset > fileSize ? 0 : std::min(segment.p_filesz, fileSize - segment.p_offset);
            if (load.fileSize > load.memorySize) load.fileSize = load.memorySize;
            loads.push_back(load);
            continue;
        }
        if (segment.p_type != PT_NOTE) continue;
        // Unlike a cut load segment, a note segment has to be there whole: its notes are parsed
        // one after another, and a missing tail would lose threads or files.
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset ||
            segment.p_filesz > CORE_NOTE_SEGMENT_LIMIT) {
            error = "note segment beyond the file";
            return false;
        }
        // Each size is within the segment limit and the sum is tested every time, so the sum
        // cannot wrap.
        noteBytes += segment.p_filesz;
        if (noteBytes > CORE_NOTES_TOTAL_LIMIT) {
            error = "notes larger than accepted in total";
            return false;
        }
        buffer.resize(static_cast<size_t>(segment.p_filesz));
        if (!buffer.empty() && !readAt(segment.p_offset, buffer.data(), buffer.size())) {
            error = "note segment unreadable";
            return false;
        }
        if (!dumpproc_parseNoteSegment(buffer.data(), buffer.size(), notes, error)) return false;
    }
    // Sorted, so that an address is found by a binary search.
    std::stable_sort(loads.begin(), loads.end(),
                     [](const CoreSegment& a, const CoreSegment& b) { return a.vaddr < b.vaddr; });
    notes.segments = std::move(loads);
    // Several file notes may have been appended one after another, so the address order is made
    // here and not taken from the core.
    std::stable_sort(notes.files.begin(), notes.files.end(),
                     [](const MappedModule& a, const MappedModule& b) { return a.start < b.start; });
    return true;
}

}  // namespace

bool CoreNotes::getAuxValue(uint64_t key, uint64_t& value) const {
    for (const auto& entry : auxv) {
        if (entry.first == key) {
            value = entry.second;
            return true;
        }
    }
    return false;
}

// Walks the notes by their own sizes. A "CORE" status note at 0 has a 12-byte header and a 5-byte
// name padded to 8, so its data starts at 20; with 336 bytes of data the next note starts at 356.
// Sizes are checked before the name or data is touched.
bool dumpproc_parseNoteSegment(const unsigned char* data, size_t size, CoreNotes& notes, std::string& error) {
    uint64_t at = 0;
    while (at < size) {
        if (size - at < sizeof(Elf64_Nhdr)) {
            error = "note header beyond the segment";
            return false;
        }
        Elf64_Nhdr note = load<Elf64_Nhdr>(data + at);
        uint64_t nameAt = at + sizeof note;
        uint64_t descAt = nameAt + align4(note.n_namesz);
        if (descAt > size || note.n_descsz > size - descAt) {
            error = "note beyond the segment";
            return false;
        }
        const unsigned char* desc = data + descAt;
        // Only the kernel's "CORE" notes carry these types. libunwind reads
        // status and file notes by their type alone: one under another name
        // would be misread there, so the core is refused.
        bool core = note.n_namesz == 5 && std::memcmp(data + nameAt, "CORE", 5) == 0;
        if (!core && (note.n_type == NT_PRSTATUS || note.n_type == NT_FILE)) {
            error = "thread status or file note outside the CORE notes";
            return false;
        }
        if (core && note.n_type == NT_PRSTATUS) {
            if (note.n_descsz < NOTE_PRSTATUS_SIZE) {
                error = "thread status note too short";
                return false;
            }
            if (notes.threadIds.size() >= CORE_THREADS_LIMIT) {
                error = "too many thread status notes";
                return false;
            }
            // The id and the registers are appended together, so the same index in both lists
            // means the same thread.
            notes.threadIds.push_back(load<int32_t>(desc + NOTE_PRSTATUS_PID_OFFSET));
            CoreRegisters registers;
            std::memcpy(registers.data(), desc + PRSTATUS_REGISTERS_OFFSET, sizeof registers);
            notes.threadRegisters.push_back(registers);
        } else if (core && note.n_type == NT_FILE) {
            if (!parseFileNote(desc, note.n_descsz, notes, error)) return false;
        } else if (core && note.n_type == NT_AUXV && notes.auxv.empty()) {
            // The kernel writes one; copies of it add nothing.
            parseAuxvNote(desc, note.n_descsz, notes);
        }
        // Padding missing after the last note is no error: the position then passes size and the
        // loop ends.
        at = descAt + align4(note.n_descsz);
    }
    return true;
}

bool dumpproc_parseCoreImage(const unsigned char* data, size_t size, CoreNotes& notes, std::string& error) {
    return parseCore(
        size,
        [data, size](uint64_t offset, void* buffer, size_t length) {
            if (offset > size || length > size - offset) return false;
            std::memcpy(buffer, data + offset, length);
            return true;
        },
        notes, error);
}

bool dumpproc_readCoreNotes(const std::string& path, CoreNotes& notes, std::string& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the check below then refuses both.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    bool parsed = parseCore(
        static_cast<uint64_t>(status.st_size),
        [fd](uint64_t offset, void* buffer, size_t length) {
            char* bytes = static_cast<char*>(buffer);
            while (length > 0) {
                // One pread may return less than asked, so it repeats until length is used up. A
                // count of 0 is the end of the file, for instance when it shrank after fstat, and
                // fails the read.
                ssize_t count = ::pread(fd, bytes, length, static_cast<off_t>(offset));
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) return false;
                bytes += count;
                offset += static_cast<uint64_t>(count);
                length -= static_cast<size_t>(count);
            }
            return true;
        },
        notes, error);
    ::close(fd);
    return parsed;
}

}  // namespace dumpproc
