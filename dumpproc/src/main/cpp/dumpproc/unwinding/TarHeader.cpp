/*
 * Builds the tar blocks that precede one archive entry's data, in memory and without touching any
 * file. The entry's header starts from a fixed template and receives its name, size, time and link
 * fields; only then is it summed and appended. Long names and link targets are appended to the
 * result first, as complete entries of their own, because a tar reader applies them to the header
 * that follows.
 */
#include "dumpproc/unwinding/TarHeader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace dumpproc {

namespace {

const size_t NAME_SIZE = 100;
const size_t PREFIX_SIZE = 155;
const char LONG_LINK_NAME[] = "././@LongLink";

using Block = std::array<unsigned char, TAR_BLOCK>;

// Copies no terminating zero: a shorter text ends in the zeros the block was created with, and a
// text that fills its field has none.
void putText(Block& header, size_t offset, const char* text, size_t limit) {
    std::memcpy(header.data() + offset, text, strnlen(text, limit));
}

// Eleven octal digits and a zero byte; base 256 (high bit set, big-endian)
// for a value that needs more digits.
void putNumber(Block& header, size_t offset, uint64_t value) {
    // Eleven octal digits hold 33 bits, so 8589934591 is the last value written as text.
    if (value < (uint64_t(1) << 33)) {
        char text[13];
        std::snprintf(text, sizeof text, "%011lo", static_cast<unsigned long>(value));
        std::memcpy(header.data() + offset, text, 12);
        return;
    }
    // Fills from the lowest byte at the right. For 8589934592 the byte at offset + 7 becomes 2 and
    // the others stay 0 before the marker is set.
    for (size_t i = 11; i > 0; --i) {
        header[offset + i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    header[offset] = 0x80;
}

Block templateHeader() {
    Block header{};
    putText(header, 100, "0000755", 8);
    putText(header, 108, "0001750", 8);
    putText(header, 116, "0001750", 8);
    header[156] = '0';
    putText(header, 257, "ustar", 6);
    putText(header, 263, "00", 2);
    putText(header, 265, "user", 32);
    putText(header, 297, "group", 32);
    putText(header, 329, "0000000", 8);
    putText(header, 337, "0000000", 8);
    return header;
}

// Sets the checksum and appends the block.
void finishHeader(Block& header, TarHeader& blocks) {
    // The checksum counts its own field as eight spaces, so they must be in place before summing.
    // A field changed after this call would make the sum wrong.
    std::memset(header.data() + 148, ' ', 8);
    unsigned long sum = 0;
    for (unsigned char byte : header) sum += byte;
    char text[8];
    std::snprintf(text, sizeof text, "%06lo", sum & 0777777);
    std::memcpy(header.data() + 148, text, 6);
    header[154] = 0;
    header[155] = ' ';
    blocks.insert(blocks.end(), header.begin(), header.end());
}

// A GNU long-name entry: its header, then the text with its zero byte, padded.
void appendLongText(TarHeader& blocks, char type, const std::string& text, uint64_t time) {
    Block header = templateHeader();
    putText(header, 0, LONG_LINK_NAME, NAME_SIZE);
    putNumber(header, 124, text.size() + 1);
    putNumber(header, 136, time);
    header[156] = static_cast<unsigned char>(type);
    finishHeader(header, blocks);
    // Rounds up to whole blocks with the zero byte counted: 511 characters take 512 bytes, 512
    // characters take 1024.
    const size_t padded = (text.size() + 1 + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    const size_t start = blocks.size();
    blocks.resize(start + padded, 0);
    std::memcpy(blocks.data() + start, text.data(), text.size());
}

// Where a name of 100 characters or more splits into prefix and name: at the
// first '/' that leaves the rest under 100 characters; npos when none fits.
size_t ustarSplit(const std::string& name) {
    // For 150 characters the search starts at index 51, which leaves at most 98 for the name. The
    // index of the slash is also the prefix length, hence the limit of 155.
    size_t from = name.size() - (NAME_SIZE - 1);
    size_t slash = name.find('/', from);
    return slash != std::string::npos && slash <= PREFIX_SIZE ? slash : std::string::npos;
}

}  // namespace

TarHeader dumpproc_writeTarHeader(const std::string& path, uint64_t size, uint64_t time,
                                  const std::string& linkTarget) {
    TarHeader blocks;
    Block header = templateHeader();
    std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    if (name.size() < NAME_SIZE) {
        putText(header, 0, name.c_str(), NAME_SIZE);
    } else {
        const size_t slash = ustarSplit(name);
        if (slash == std::string::npos) {
            appendLongText(blocks, 'L', name, time);
            std::memcpy(header.data(), name.data(), NAME_SIZE);
        } else {
            std::memcpy(header.data() + 345, name.data(), slash);
            std::string rest = name.substr(slash + 1);
            std::memcpy(header.data(), rest.data(), rest.size());
        }
    }
    putNumber(header, 124, size);
    putNumber(header, 136, time);
    if (!linkTarget.empty()) {
        // A target of exactly 100 characters fills the field without a zero byte and needs no long
        // entry.
        if (linkTarget.size() > NAME_SIZE) appendLongText(blocks, 'K', linkTarget, time);
        std::memcpy(header.data() + 157, linkTarget.data(), std::min(linkTarget.size(), NAME_SIZE));
        header[156] = '2';
    }
    finishHeader(header, blocks);
    return blocks;
}

}  // namespace dumpproc
