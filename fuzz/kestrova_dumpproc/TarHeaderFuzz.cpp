// The libraries archive's header writer for any path, link target, size and
// time, read back by a small ustar reader written from the format (GNU
// long-name entries included): whole blocks, every checksum right, and the
// path (without its leading '/'), the link target, the type, the size and the
// time exactly as given, with nothing after the header.
// Input: eight bytes of size and eight of time (little-endian, missing bytes
// zero), then the path, a '\n' and the link target; zero bytes are dropped
// (no path holds one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dumpproc/unwinding/TarHeader.h"

namespace {

using dumpproc::TAR_BLOCK;
using dumpproc::TarHeader;

struct ReadHeader {
    std::string name;
    std::string linkTarget;
    char type = 0;
    std::uint64_t size = 0;
    std::uint64_t time = 0;
};

std::string textField(const unsigned char* field, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), length));
}

// Twelve bytes: octal digits ended by a zero byte or a blank, or base 256
// when the first byte has its high bit set.
std::uint64_t numberField(const unsigned char* field) {
    std::uint64_t value = 0;
    if ((field[0] & 0x80) != 0) {
        if (field[0] != 0x80) std::abort();
        for (std::size_t i = 1; i < 12; ++i) {
            if (i < 4 && field[i] != 0) std::abort();
            value = value << 8 | field[i];
        }
        return value;
    }
    std::size_t i = 0;
    for (; i < 12 && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    if (i == 0 || i == 12 || (field[i] != 0 && field[i] != ' ')) std::abort();
    return value;
}

// One header block: its checksum and magic checked; aborts when they are wrong.
void checkBlock(const unsigned char* block) {
    unsigned long sum = 0;
    for (std::size_t i = 0; i < TAR_BLOCK; ++i) sum += i >= 148 && i < 156 ? ' ' : block[i];
    unsigned long stored = 0;
    std::size_t i = 148;
    for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i) stored = stored * 8 + (block[i] - '0');
    if (i == 148 || stored != sum) std::abort();
    if (std::memcmp(block + 257,
                    "ustar\0"
                    "00",
                    8) != 0)
        std::abort();
}

ReadHeader readBack(const TarHeader& blocks) {
    if (blocks.empty() || blocks.size() % TAR_BLOCK != 0) std::abort();
    ReadHeader read;
    std::string longName;
    std::string longLink;
    std::size_t at = 0;
    for (;;) {
        if (at + TAR_BLOCK > blocks.size()) std::abort();
        const unsigned char* block = blocks.data() + at;
        checkBlock(block);
        at += TAR_BLOCK;
        const char type = static_cast<char>(block[156]);
        if (type != 'L' && type != 'K') {
            read.type = type;
            read.size = numberField(block + 124);
            read.time = numberField(block + 136);
            const std::string prefix = textField(block + 345, 155);
            const std::string name = textField(block, 100);
            read.name = !longName.empty() ? longName : prefix.empty() ? name : prefix + "/" + name;
            read.linkTarget = !longLink.empty() ? longLink : textField(block + 157, 100);
            if (at != blocks.size()) std::abort();
            return read;
        }
        if (textField(block, 100) != "././@LongLink") std::abort();
        const std::uint64_t length = numberField(block + 124);
        if (length == 0 || length > blocks.size() - at || blocks[at + length - 1] != 0) std::abort();
        const std::string text(reinterpret_cast<const char*>(blocks.data() + at), length - 1);
        (type == 'L' ? longName : longLink) = text;
        at += (length + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    }
}

std::uint64_t littleEndian(const std::uint8_t* data, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i) value = value << 8 | data[i - 1];
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t sizeBytes = size < 8 ? size : 8;
    const std::uint64_t entrySize = littleEndian(data, sizeBytes);
    const std::size_t timeBytes = size - sizeBytes < 8 ? size - sizeBytes : 8;
    const std::uint64_t time = littleEndian(data + sizeBytes, timeBytes);
    std::string text;
    for (std::size_t i = sizeBytes + timeBytes; i < size; ++i) {
        if (data[i] != 0) text += static_cast<char>(data[i]);
    }
    const std::size_t newline = text.find('\n');
    const std::string path = text.substr(0, newline);
    const std::string linkTarget = newline == std::string::npos ? std::string() : text.substr(newline + 1);

    const ReadHeader read = readBack(dumpproc::dumpproc_writeTarHeader(path, entrySize, time, linkTarget));
    const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    if (read.name != name || read.linkTarget != linkTarget || read.size != entrySize || read.time != time ||
        read.type != (linkTarget.empty() ? '0' : '2')) {
        std::abort();
    }
    return 0;
}
