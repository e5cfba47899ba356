// A crashed JVM's report is written by the JVM the crash may have corrupted,
// and named by whoever starts the summary mode: any bytes must give a summary
// without a crash or a read beyond a buffer, through both readers. The
// summary is a Java one, the texts it copies from the report are pieces of
// one line of it, and reading the report as a file gives the same summary as
// reading it from memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "dumpproc/summary/JavaReports.h"

namespace {

using dumpproc::CrashSummary;

// The longest line the readers keep.
constexpr std::size_t LINE_SIZE = 8192;

bool same(const CrashSummary& a, const CrashSummary& b) {
    return a.executablePath == b.executablePath && a.faultLocation == b.faultLocation &&
           a.lastAgentFrame == b.lastAgentFrame && a.faultReason == b.faultReason &&
           a.faultModulePath == b.faultModulePath && a.faultModuleVersion == b.faultModuleVersion &&
           a.faultThread == b.faultThread && a.signal == b.signal && a.topJavaFrame == b.topJavaFrame &&
           a.agentType == b.agentType && a.agentVersion == b.agentVersion &&
           a.appearsVemorRelevant == b.appearsVemorRelevant && a.suppressed == b.suppressed;
}

void checkCopied(const std::string& report, const std::vector<const std::string*>& copied) {
    for (const std::string* text : copied) {
        if (text->size() >= LINE_SIZE || report.find(*text) == std::string::npos) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string report(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzsupport::scratchFile("report", data, size);
    for (int kind = 0; kind < 2; ++kind) {
        std::FILE* stream = ::fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (stream == nullptr) return 0;
        CrashSummary summary;
        CrashSummary fromFile;
        if (kind == 0) {
            dumpproc::dumpproc_parseHsErrStream(summary, stream);
            dumpproc::dumpproc_parseHsErrFile(fromFile, path);
            checkCopied(report, {&summary.faultLocation, &summary.faultThread, &summary.signal, &summary.faultReason,
                                 &summary.topJavaFrame, &summary.executablePath, &summary.faultModulePath});
        } else {
            dumpproc::dumpproc_parseJavacoreStream(summary, stream);
            dumpproc::dumpproc_parseJavacoreFile(fromFile, path);
            checkCopied(report, {&summary.executablePath, &summary.faultModulePath});
        }
        std::fclose(stream);
        if (summary.agentType != "java" || !same(summary, fromFile)) std::abort();
    }
    return 0;
}
