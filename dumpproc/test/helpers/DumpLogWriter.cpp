// Writes to the program log the way dump processes do, for the log tests.
//   DumpLogWriter concurrent <directory> <lines>  two processes log at once
//   DumpLogWriter single <directory>              one run: an early line, a
//                                                 long line, a library text
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dumpproc/base/DumpProcLog.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "testsupport/ForkHelpers.h"

using namespace dumpproc;

namespace {

int writeLines(const char* directory, int lines, char tag) {
    dumpproc_openLog(directory);
    int lost = 0;
    for (int line = 0; line < lines; ++line) {
        dumpproc_logVersionOnce();
        if (!dumpproc_log(LOG_INFO, COMPONENT_GENERAL, "writer %c line %04d %s", tag, line,
                          "................................................................")) {
            ++lost;
        }
    }
    return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ::umask(077);
    std::string mode = argv[1];
    const char* directory = argv[2];
    if (mode == "concurrent" && argc == 4) {
        int lines = std::atoi(argv[3]);
        pid_t first = testsupport::forkChild([&] { return writeLines(directory, lines, 'A'); });
        pid_t second = testsupport::forkChild([&] { return writeLines(directory, lines, 'B'); });
        auto a = testsupport::waitForChild(first, std::chrono::seconds(60));
        auto b = testsupport::waitForChild(second, std::chrono::seconds(60));
        return a.exitedWith(0) && b.exitedWith(0) ? 0 : 1;
    }
    if (mode == "single") {
        // Before the directory is known: kept for the file once it is named.
        DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "early line before the directory");
        dumpproc_openLog(directory);
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "first line after opening");
        std::string longText(300, 'x');
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_CONFIG, "%s", longText.c_str());
        processgroupid::processgroupid_log(processgroupid::PGI_LOG_INFO, "%s", "library 100% done %s %n");
        processgroupid::processgroupid_log(processgroupid::PGI_LOG_DEBUG, "%s", "library debug line");
        DUMPPROC_LOG(LOG_DEBUG, COMPONENT_GENERAL, "debug line below the threshold");
        return 0;
    }
    return 2;
}
