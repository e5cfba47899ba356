// A library or executable file of a crashed process, mapped read-only for the
// core unwinding: its load segments, its unwind-table header and its symbols.
// Every offset and size taken from the file is checked against the mapping.
// Owned by the CoreHandle that opened it; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dumpproc {

class ModuleImage {
public:
    // Takes over fd (closed here); null when it is no regular 64-bit ELF file
    // that can be mapped.
    static std::unique_ptr<ModuleImage> open(int fd);
    ~ModuleImage();
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    // Copies length bytes at a file offset; false when they are not all there.
    [[nodiscard]] bool read(uint64_t offset, void* buffer, size_t length) const;
    // The virtual address the first load segment (file offset 0) asks for.
    uint64_t firstLoadAddress() const { return firstLoadAddress_; }
    // The unwind-table header (PT_GNU_EH_FRAME): its virtual address and file
    // offset; false when the file has none.
    [[nodiscard]] bool ehFrameHeader(uint64_t& address, uint64_t& offset) const;
    // The function symbol (.symtab, else .dynsym) that holds a virtual address
    // of the file, and the offset into it.
    [[nodiscard]] bool symbolAt(uint64_t address, std::string& name, uint64_t& offset) const;

private:
    ModuleImage() = default;
    const unsigned char* at(uint64_t offset, uint64_t length) const;

    void* mapping_ = nullptr;
    size_t size_ = 0;
    uint64_t firstLoadAddress_ = 0;
    bool hasEhFrameHeader_ = false;
    uint64_t ehFrameHeaderAddress_ = 0;
    uint64_t ehFrameHeaderOffset_ = 0;
};

}  // namespace dumpproc
