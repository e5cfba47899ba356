// The form encoding of the texts the agent builds or reads in parameters,
// cookies and headers. Pure functions; any thread.
#pragma once

#include <string>

namespace technology {
namespace ws {

// Letters, digits and "*-._" stay, a blank becomes '+', every other byte "%XX"
// (upper-case hexadecimal).
std::string urlEncode(const std::string& text);
// '+' becomes a blank, "%" and two hexadecimal digits (either case) that byte;
// every other byte, a lone '%' included, stays.
std::string urlDecode(const std::string& text);

}  // namespace ws
}  // namespace technology
