// A private directory for the fuzz targets whose code under test reads files:
// made on first use below /tmp (short wherever the build lies: a core pattern
// file here names a file here, and a pattern holds at most 127 bytes, as the
// kernel's does), removed with everything in it when the program exits (by
// that process only, never by a forked child; subdirectories a target made
// unreadable too), so that neither a run nor one input leaves files behind for
// the next. It stands in for testsupport::ScratchDirectory, which libFuzzer
// builds do not link; targets make their files here and nowhere else.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

// Removes a tree without following links out of it, making its directories
// accessible first.
inline void removeScratch(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::directory_iterator entry(path, ignored);
        for (; entry != std::filesystem::directory_iterator(); entry.increment(ignored)) removeScratch(entry->path());
    }
    std::filesystem::remove(path, ignored);
}

// The directory's path; aborts when it cannot be made. The path is never
// destroyed, so that the removal at exit can still read it.
inline const std::string& scratchDirectory() {
    static const pid_t owner = ::getpid();
    static const std::string& path = *[] {
        std::string pattern = "/tmp/kestrova-fuzz-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
        std::atexit([] {
            if (::getpid() == owner) removeScratch(scratchDirectory());
        });
        return new std::string(pattern);
    }();
    return path;
}

// Replaces the file name (inside the directory) by the bytes, mode 0644, and
// returns its path; aborts when it cannot be written.
inline std::string scratchFile(const std::string& name, const void* data, std::size_t size) {
    const std::string path = scratchDirectory() + "/" + name;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return path;
}

}  // namespace fuzzsupport
