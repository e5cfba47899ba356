/*
 * Builds a tar header in memory from a template of fixed fields, then fills in name, size, time
 * and link target at their byte offsets. The checksum comes last because it covers all the other
 * bytes; a field changed after it would make the header invalid.
 */
#include "dumpproc/TarHeader.h"

#include <cstdio>
#include <cstring>

namespace dumpproc {

namespace {

const size_t NAME_SIZE = 100;
const size_t PREFIX_SIZE = 155;

// Writes no closing zero: the header starts zeroed, so the bytes after a shorter text already are.
void putText(TarHeader& header, size_t offset, const char* text, size_t limit) {
    std::memcpy(header.data() + offset, text, strnlen(text, limit));
}

// Eleven octal digits and a zero byte; base 256 (high bit set, big-endian)
// for a value that needs more digits.
void putNumber(TarHeader& header, size_t offset, uint64_t value) {
    // Eleven octal digits hold 33 bits, up to 8589934591. The next value, 8589934592, goes below
    // as 0x80 at the offset, 0x02 at offset + 7 and zeros elsewhere.
    if (value < (uint64_t(1) << 33)) {
        char text[13];
        std::snprintf(text, sizeof text, "%011lo", static_cast<unsigned long>(value));
        std::memcpy(header.data() + offset, text, 12);
        return;
    }
    for (size_t i = 11; i > 0; --i) {
        header[offset + i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    header[offset] = 0x80;
}

// The fixed owner and group are octal 1750, which is 1000, and the mode is 0755.
TarHeader templateHeader() {
    TarHeader header{};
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

}  // namespace

TarHeader dumpproc_writeTarHeader(const std::string& path, uint64_t size, uint64_t time,
                                  const std::string& linkTarget) {
    TarHeader header = templateHeader();
    std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    if (name.size() < NAME_SIZE) {
        putText(header, 0, name.c_str(), NAME_SIZE);
    } else {
        // The first slash from here on leaves at most 98 characters for the name field. With 150
        // characters the search starts at 51; a slash at 60 gives a prefix of 60 and a name of 89.
        // The slash itself is not stored.
        size_t from = name.size() - (NAME_SIZE - 1);
        size_t slash = name.find('/', from);
        if (slash == std::string::npos) slash = name.rfind('/');
        if (slash == std::string::npos) {
            std::memcpy(header.data(), name.data(), NAME_SIZE);
        } else {
            std::memcpy(header.data() + 345, name.data(), slash < PREFIX_SIZE ? slash : PREFIX_SIZE);
            std::string rest = name.substr(slash + 1);
            std::memcpy(header.data(), rest.data(), rest.size() < NAME_SIZE ? rest.size() : NAME_SIZE);
        }
    }
    putNumber(header, 124, size);
    putNumber(header, 136, time);
    if (!linkTarget.empty()) {
        std::memcpy(header.data() + 157, linkTarget.data(),
                    linkTarget.size() < NAME_SIZE ? linkTarget.size() : NAME_SIZE);
        header[156] = '2';
    }
    // The sum counts its own field as eight spaces. At most 512 * 255 = 130560, it fits six octal
    // digits, so the mask cuts nothing.
    std::memset(header.data() + 148, ' ', 8);
    unsigned long sum = 0;
    for (unsigned char byte : header) sum += byte;
    char text[8];
    std::snprintf(text, sizeof text, "%06lo", sum & 0777777);
    std::memcpy(header.data() + 148, text, 6);
    header[154] = 0;
    header[155] = ' ';
    return header;
}

}  // namespace dumpproc
