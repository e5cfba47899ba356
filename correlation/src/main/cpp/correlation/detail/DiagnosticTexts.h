// Texts of the engine's debug and warning lines: code-page names, printable
// forms of string values and the time pair of a method event. Stateless; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace correlation {

// "UTF8", "ASCII7", ...; "CSSID_UNKNOWN" for a code page without a name.
const char* ccsidName(uint16_t ccsid);
// At most 128 bytes of the text, as they are for ASCII and UTF-8, one
// character per pair for UTF-16, as hexadecimal digits otherwise; "..." when
// cut. Control characters are escaped (\n, \r, \t, \xNN), and a cut UTF-8
// text ends on a whole character.
std::string printableText(const char* text, size_t length, uint16_t ccsid);
// "ExtTicks(t)" and " ExtCpuTimeNs(c)" for the values that are not -1.
std::string externalTimesText(int64_t ticks, int64_t cpuTimeNanos);
// "TRUE" or "FALSE": a flag in a debug line.
inline const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace correlation
