// Runs a forkable log in a parent and forked children for the fork tests.
//   ForkableLogHelper rotate <directory> <maximum size> <lines per process>
//     parent and three children write concurrently past the maximum size.
//   ForkableLogHelper deadowner <directory> <maximum size> <lines per process>
//     a child dies holding the rotation mutex; parent and a second child rotate.
// Rotation diagnostics of all processes go to <directory>/diag.txt. Prints "ok".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <apr_general.h>

#include "testsupport/ForkHelpers.h"
#include "util/ForkableLog.h"
#include "util/FormatString.h"

namespace {

// Appends each diagnostic as one line with one write, so processes do not mix.
class AppendLog : public util::Log {
public:
    explicit AppendLog(const std::string& path)
        : Log(0), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
    ~AppendLog() override { close(fd_); }
    void log(int, const char* text) override {
        std::string line = util::formatString("%d %s\n", static_cast<int>(::getpid()), text);
        if (::write(fd_, line.data(), line.size()) < 0) std::perror("write");
    }
    void vlog(int level, const char* format, va_list arguments) override __attribute__((format(printf, 3, 0))) {
        log(level, util::formatStringV(format, arguments).c_str());
    }

private:
    int fd_;
};

void writeLines(util::ForkableLog& log, const char* who, int count) {
    std::string padding(60, '.');
    for (int i = 0; i < count; ++i)
        log.logf(util::Log::LOG_INFO, "%s %d line %d %s", who, ::getpid(), i, padding.c_str());
}

pid_t forkWriter(util::ForkableLog* log, int lines) {
    return testsupport::forkChild([log, lines] {
        writeLines(*log, "child", lines);
        delete log;  // a child's destructor must leave the shared mutex alone
        return 0;
    });
}

bool waitFor(pid_t child, bool expectKilled) {
    const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(100));
    return expectKilled ? status.signaled && !status.timedOut : status.exitedWith(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    std::string mode = argv[1];
    std::string directory = argv[2];
    uint64_t maximum = std::strtoull(argv[3], nullptr, 10);
    int lines = std::atoi(argv[4]);
    apr_initialize();
    auto* log = new util::ForkableLog();
    log->setDiagnosticsLog(new AppendLog(directory + "/diag.txt"));
    if (log->initFile(directory + "/vemoragent_fork.log", maximum, false) != APR_SUCCESS) return 3;
    log->log(util::Log::LOG_INFO, "parent started");
    bool good = true;
    if (mode == "rotate") {
        pid_t children[3];
        for (pid_t& child : children) child = forkWriter(log, lines);
        writeLines(*log, "parent", lines);
        for (pid_t child : children) good = waitFor(child, false) && good;
    } else if (mode == "deadowner") {
        pid_t dying = testsupport::forkChild([log] {
            log->getRotationMutex().lock();
            raise(SIGKILL);
            return 1;
        });
        good = waitFor(dying, true);
        writeLines(*log, "parent", lines);
        pid_t child = forkWriter(log, lines);
        good = waitFor(child, false) && good;
        writeLines(*log, "parent", lines);
    } else {
        return 2;
    }
    log->log(util::Log::LOG_INFO, "parent finished");
    delete log;
    apr_terminate();
    std::puts(good ? "ok" : "failed");
    return good ? 0 : 1;
}
