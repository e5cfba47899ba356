// The 512-byte ustar header of one entry of the libraries archive. Stateless;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dumpproc {

const size_t TAR_BLOCK = 512;
using TarHeader = std::array<unsigned char, TAR_BLOCK>;

// The header of a regular file, or of a symbolic link when linkTarget is not
// empty. A leading '/' is dropped; a name of 100 characters or more is split
// into prefix and name at a '/'. Sizes and times beyond the octal field are
// written in base 256.
TarHeader dumpproc_writeTarHeader(const std::string& path, uint64_t size, uint64_t time, const std::string& linkTarget);

}  // namespace dumpproc
