// A fresh directory below TMPDIR (each CTest run's own folder inside the build
// folder; /tmp without one) for one test or one benchmark run, removed with
// everything in it when the object goes (even subdirectories the test made
// unreadable), by the process that made it only: a forked child leaving through
// exit() leaves it to the parent. Tests and benchmarks make their scratch here
// and nowhere else; the test command fails on what is left in the run's folder.
// The test owns it; one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// The parent of a scratch folder for a path that must stay short: the kernel
// keeps some short (a Unix socket's holds at most 107 bytes, a core pattern
// 127), and a log line that names one is cut at its length limit. Short
// wherever the build lies (unlike TMPDIR).
inline constexpr char SHORT_PARENT[] = "/tmp";

class ScratchDirectory {
public:
    // Creates <TMPDIR or /tmp>/<stem>-XXXXXX with the given mode.
    // Throws std::runtime_error when the directory cannot be made: there is no
    // fallback (a benchmark's run fails).
    explicit ScratchDirectory(const std::string& stem = "kestrova-test", mode_t mode = 0700);
    // Creates <parent>/<stem>-XXXXXX (SHORT_PARENT for a path the kernel keeps short).
    ScratchDirectory(const std::string& parent, const std::string& stem, mode_t mode);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // The path of a name below the directory.
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a file below the directory, creating its parent directories (0700).
    // Returns its path. Throws std::runtime_error when it cannot be written.
    std::string write(const std::string& relative, const std::string& content) const;
    // Creates a directory below this one with exactly the given mode, whatever
    // the umask; missing parents get its permission bits. Returns its path;
    // throws std::runtime_error.
    std::string makeDirectory(const std::string& relative, mode_t mode) const;

private:
    std::string path_;
    pid_t owner_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces a file's content. Throws std::runtime_error when it cannot be written.
void writeFile(const std::string& path, const std::string& content);

}  // namespace testsupport
