// The command line of the crash-dump program: the option table, its parser and
// the usage text. Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dumpproc/settings/DumpOptions.h"

namespace dumpproc {

// True when the whole command line was accepted; options keeps its defaults
// where an option is absent. Words after "-a" are never examined.
[[nodiscard]] bool dumpproc_parseCommandLine(int argc, char* const* argv, DumpOptions& options);
// The 30-line usage text with one trailing newline.
const char* dumpproc_getUsageText();
void dumpproc_printUsage(FILE* stream);
// atoi without its undefined overflow: leading blanks and a sign, then digits;
// anything else gives 0, values beyond the range are clamped.
int dumpproc_toInt(const char* text);
int64_t dumpproc_toInt64(const char* text);

}  // namespace dumpproc
