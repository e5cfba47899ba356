// The header blocks of one entry of the libraries archive. Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

const size_t TAR_BLOCK = 512;
// Whole 512-byte blocks: the entry's ustar header, after the GNU long-name
// entries it needs.
using TarHeader = std::vector<unsigned char>;

// The header of a regular file, or of a symbolic link when linkTarget is not
// empty. A leading '/' is dropped; a name of 100 characters or more is split
// into prefix and name at a '/'. A name that cannot be split so, or a link
// target over 100 characters, comes whole in a GNU long-name entry
// ("././@LongLink", type 'L' or 'K') before the header, which holds it cut.
// Sizes and times beyond the octal field are written in base 256.
TarHeader dumpproc_writeTarHeader(const std::string& path, uint64_t size, uint64_t time, const std::string& linkTarget);

}  // namespace dumpproc
