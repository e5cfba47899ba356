// Writes an artifact of 64 KiB under a file-size limit of 4 KiB and reports
// that it lives on: ArtifactFileSizeLimitHelper <base directory>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "agent/supportalert/ArtifactDirBuilder.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    struct rlimit limit {};
    limit.rlim_cur = 4096;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    std::string path;
    {
        agent::supportalert::ArtifactDirBuilder builder(argv[1], "", "nodejs", "1", flags, &log);
        const std::string big(65536, 'x');
        builder.addArtifact("big.bin", big);
        builder.store();
        path = builder.getDirectoryPath() + "/big.bin";
    }
    struct stat status {};
    stat(path.c_str(), &status);
    std::cout << "alive, size " << status.st_size << "\n" << log.joined() << std::flush;
    return 0;
}
