// A crashed JVM's report is written by the JVM the crash may have corrupted,
// and named by whoever starts the summary mode: any bytes must give a summary
// without a crash or a read beyond a buffer, through both readers.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dumpproc/JavaReports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (int kind = 0; kind < 2; ++kind) {
        std::FILE* stream = ::fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (stream == nullptr) return 0;
        dumpproc::CrashSummary summary;
        if (kind == 0) {
            dumpproc::dumpproc_parseHsErrStream(summary, stream);
        } else {
            dumpproc::dumpproc_parseJavacoreStream(summary, stream);
        }
        std::fclose(stream);
    }
    return 0;
}
