/*
 * Turns the argument vector into a DumpOptions record and holds the usage text. The parser walks
 * the words from left to right, finds each in a static table and lets the row's function store the
 * value, so an ordinary new option needs a row and no change in the parser. Numbers go through two
 * clamping converters that report no error: a word without a number becomes 0. The record is
 * filled during the walk, so after a false result it still holds what the earlier words set.
 */
#include "dumpproc/settings/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dumpproc {

namespace {

const char USAGE_TEXT[] =
    "Usage: kestrovadumpproc -p <processId> [-P <processId>] [-e <procname>] [-s <signal>] ([-in "
    "<inputCoreFile>]|-attach [-crash-tid <tid>]) [-kp <parameters>] [-sysroot <sysrootDir>] [(-out "
    "<outputDir>|-outbase <baseDir>)] [-a <argumentsForNextApp>]\n"
    "       kestrovadumpproc -summary <reportFile> [-out <outputDir>]\n"
    "       kestrovadumpproc -inproc <processId> [-out <outputDir>]\n"
    "       kestrovadumpproc -inproctxt <processId> [-out <outputDir>]\n"
    "       kestrovadumpproc -inprocprint <rawInprocFile> [-out <outputDir>]\n"
    "\n"
    "       -p <processId>           processId of the crashed application (in the pid namespace of the process)\n"
    "       -P <processId>           processId of the crashed application (in the initial pid namespace)\n"
    "       -e <procname>            process name of the crashed application\n"
    "       -s <signal>              signal number the crashed application received\n"
    "       -c <corefilesizelimit>   limit of core file size in bytes (used in case a filename is set instead of "
    "the next dump app), -1 for unlimited\n"
    "       -in <inputCoreFile>      input core file, if not specified stdin will be used\n"
    "       -attach                  create core dump by reading the process memory instead of reading it from "
    "stdin\n"
    "       -crash-tid <tid>         tid of the thread that caused the crash\n"
    "       -kp <kernel_parameters>  comma separated list of parameters from the kernel set by the installer script\n"
    "       -sysroot <sysrootDir>    directory containing the libraries used by the process\n"
    "       -summary <reportFile>    summarize the report file\n"
    "       -asl <line>              adds the specified line to the summary file (can be specified more than once)\n"
    "       -force                   force dump creation (overrides checks)\n"
    "       -out <outputDir>         directory in which log and dump files will be written, if not specified\n"
    "                                the default output directory is used\n"
    "       -outbase <baseDir>       directory in which a support alert sub-directory will be created, if not "
    "specified\n"
    "                                the default output directory is used\n"
    "       -a <arguments>           original arguments of core_pattern, either a pattern or a pipe to a program,\n"
    "                                both in normal core_pattern syntax, the rest of the command line is "
    "interpreted\n"
    "                                as arguments for this option so it has the be the last one\n"
    "       -inproc <pid>            dump inproc store for pid in binary format\n"
    "       -inproctxt <pid>         dump inproc store for pid in text format\n"
    "       -inprocprint <pid>       dump from a raw input file in text format\n"
    "       -suppress <configFile>   specify config file for crash reports suppression\n";

// What a row tells the parser about the word after its option: Consumed skips it, StandsAlone
// leaves it to be looked up as an option itself. For a row that takes no value the answer makes no
// difference.
enum class ValueUse { Consumed, StandsAlone };

// One option: its word, whether it takes the next word, and what it sets.
struct OptionRow {
    const char* name;
    bool takesValue;
    // Gets a null value when takesValue is false. A null function marks the option that ends the
    // parse, so the parser has to test for it before the call.
    ValueUse (*apply)(DumpOptions& options, const char* value);
};

ValueUse consumed() { return ValueUse::Consumed; }

const OptionRow OPTIONS[] = {
    {"-p", true,
     [](DumpOptions& o, const char* v) {
         o.pid = dumpproc_toInt(v);
         return consumed();
     }},
    {"-P", true,
     [](DumpOptions& o, const char* v) {
         // Stands alone when its next word is no pid; that word is then an option.
         int value = dumpproc_toInt(v);
         // In "-P -e app" the word "-e" converts to 0, so globalPid keeps its value and "-e" is
         // looked up next. "-P 0" takes the same way, and as "0" is no option the parse then
         // fails.
         if (value == 0) return ValueUse::StandsAlone;
         o.globalPid = value;
         return consumed();
     }},
    {"-e", true,
     [](DumpOptions& o, const char* v) {
         o.processName = v;
         return consumed();
     }},
    {"-s", true,
     [](DumpOptions& o, const char* v) {
         o.signal = dumpproc_toInt(v);
         return consumed();
     }},
    {"-c", true,
     [](DumpOptions& o, const char* v) {
         // A word without a number gives 0 here, not the default of -1 that the usage text calls
         // unlimited.
         o.coreSizeLimit = dumpproc_toInt64(v);
         return consumed();
     }},
    {"-in", true,
     [](DumpOptions& o, const char* v) {
         o.inputCoreFile = v;
         return consumed();
     }},
    {"-kp", true,
     [](DumpOptions& o, const char* v) {
         o.kernelParameters = v;
         return consumed();
     }},
    {"-sysroot", true,
     [](DumpOptions& o, const char* v) {
         o.sysroot = v;
         return consumed();
     }},
    {"-out", true,
     [](DumpOptions& o, const char* v) {
         o.outputDir = v;
         return consumed();
     }},
    {"-outbase", true,
     [](DumpOptions& o, const char* v) {
         o.outputBase = v;
         return consumed();
     }},
    {"-summary", true,
     [](DumpOptions& o, const char* v) {
         o.reportFile = v;
         return consumed();
     }},
    {"-force", false,
     [](DumpOptions& o, const char*) {
         o.force = true;
         return consumed();
     }},
    {"-attach", false,
     [](DumpOptions& o, const char*) {
         o.attach = true;
         return consumed();
     }},
    {"-crash-tid", true,
     [](DumpOptions& o, const char* v) {
         o.crashTid = dumpproc_toInt(v);
         return consumed();
     }},
    {"-asl", true,
     [](DumpOptions& o, const char* v) {
         // Appended, so repeated "-asl" lines are all kept in their order; the other options that
         // take a value overwrite the earlier one.
         o.summaryLines.emplace_back(v);
         return consumed();
     }},
    {"-a", false, nullptr},  // the rest of the command line, handled by the parser
    {"-inproc", true,
     [](DumpOptions& o, const char* v) {
         o.inproc = true;
         // The same field as "-p" and "-inproctxt" set: the last of them on the command line wins.
         o.pid = dumpproc_toInt(v);
         return consumed();
     }},
    {"-inproctxt", true,
     [](DumpOptions& o, const char* v) {
         o.inprocText = true;
         o.pid = dumpproc_toInt(v);
         return consumed();
     }},
    {"-inprocprint", true,
     [](DumpOptions& o, const char* v) {
         o.inprocPrint = true;
         // The same field as "-in" sets; inprocPrint is what tells that the file is a raw inproc
         // store.
         o.inputCoreFile = v;
         return consumed();
     }},
    {"-suppress", true,
     [](DumpOptions& o, const char* v) {
         o.suppressionConfig = v;
         return consumed();
     }},
};

// Compares whole words, so "-in" does not match "-inproc" and the order of the rows does not
// matter. Null for an unknown word.
const OptionRow* findOption(const char* word) {
    for (const OptionRow& row : OPTIONS) {
        if (std::strcmp(row.name, word) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

// Converts the number at the start and ignores what follows it: "12abc" gives 12. For "abc" or an
// empty text strtoll leaves end at text, which gives 0, so a caller cannot tell these from a
// written "0".
int64_t dumpproc_toInt64(const char* text) {
    if (text == nullptr) return 0;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    return static_cast<int64_t>(value);  // strtoll clamps to its range on overflow
}

// Converts in 64 bits first and clamps afterwards: "3000000000" gives 2147483647, where a plain
// cast would yield an unrelated number.
int dumpproc_toInt(const char* text) {
    int64_t value = dumpproc_toInt64(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool dumpproc_parseCommandLine(int argc, char* const* argv, DumpOptions& options) {
    // argv[0] is the program's name. With no words after it the loop does not run, and the result
    // is true with all options untouched.
    int index = 1;
    while (index < argc) {
        const char* word = argv[index];
        if (word == nullptr) return false;
        const OptionRow* row = findOption(word);
        if (row == nullptr) return false;
        if (row->apply == nullptr) {
            // Points into argv and copies nothing, so the vector must outlive the options. The
            // return below leaves the remaining words unexamined, even those that look like
            // options.
            options.nextAppArguments = index + 1 < argc ? &argv[index + 1] : nullptr;
            return true;
        }
        // Only the presence of the next word is checked, not its look: "-e -s" makes "-s" the
        // process name. An option that needs a value fails as the last word, and this includes
        // "-P".
        if (row->takesValue && (index + 1 >= argc || argv[index + 1] == nullptr)) return false;
        ValueUse use = row->apply(options, row->takesValue ? argv[index + 1] : nullptr);
        index += row->takesValue && use == ValueUse::Consumed ? 2 : 1;
    }
    return true;
}

const char* dumpproc_getUsageText() { return USAGE_TEXT; }

// The flush hands the text over at once, so it is not lost in the stream's buffer if the process
// ends without the usual stdio cleanup.
void dumpproc_printUsage(FILE* stream) {
    std::fputs(USAGE_TEXT, stream);
    std::fflush(stream);
}

}  // namespace dumpproc
