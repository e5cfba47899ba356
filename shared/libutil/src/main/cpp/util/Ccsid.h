// Numbers of the coded character sets that texts carry through the agent
// (the protocol's CCSID values). Plain constants; any thread.
#pragma once

#include <cstdint>

namespace util {
namespace ccsid {

constexpr std::uint16_t CCSID_INVALID = 0;
constexpr std::uint16_t CCSID_ASCII7 = 367;
constexpr std::uint16_t CCSID_UTF8 = 1209;
// Raw bytes in no character set.
constexpr std::uint16_t CCSID_BINARY = 65535;

}  // namespace ccsid
}  // namespace util
