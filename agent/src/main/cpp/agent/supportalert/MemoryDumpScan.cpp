/*
 * Lists the memory-dump directory and turns new subdirectories into DirInfo values.
 * collectDirInfos filters the entries by type and by the history, hands the rest to a reader and
 * enters a name into the history only when the reader succeeded. The reader that
 * findMemoryDumpDirectories passes in is readDirInfo: it takes process id and time from the name
 * and the other details from the summary file, whose text readSummaryText delivers, and adds the
 * size of the tree.
 */
#include "agent/supportalert/MemoryDumpScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "agent/filesystem/AprFilesystem.h"
#include "agent/filesystem/DirectoryIteratorInterface.h"
#include "agent/filesystem/FileType.h"
#include "agent/supportalert/DirectoryTreeSize.h"
#include "agent/supportalert/MemDumpSummaryParser.h"
#include "agent/supportalert/ParseDirectoryName.h"
#include "agent/supportalert/SupportAlertSetInterface.h"
#include "util/FileDescriptor.h"

namespace agent {
namespace supportalert {

std::optional<std::string> readSummaryText(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. The type is then checked
    // on the opened file itself, so a later change of the path does not matter.
    util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > MAX_SUMMARY_BYTES) {
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        // Exactly 1048576 bytes still pass; one more, appended after the fstat, gives no text.
        if (text.size() > MAX_SUMMARY_BYTES) return std::nullopt;  // grew while read
    }
    return text;
}

std::optional<DirInfo> readDirInfo(const filesystem::path_type& entryPath, const std::string& entryName,
                                   SummaryParserInterface& summaryParser, ParseDirectoryNameInterface& nameParser,
                                   filesystem::FilesystemInterface& files) {
    // Tested first, so that no summary is opened under a directory whose name does not fit.
    const auto identity = nameParser.parse(entryName);
    if (!identity) return std::nullopt;
    const std::optional<std::string> text = readSummaryText((entryPath / SUMMARY_FILE_NAME).string());
    if (!text) return std::nullopt;
    std::istringstream input(*text);
    const MemDumpSummary summary = summaryParser.parse(input);
    const std::uint64_t size = directoryTreeSize(entryPath, files);
    if (!summary.valid) return std::nullopt;
    DirInfo info;
    info.name = entryName;
    info.size = size;
    info.alertType = summary.alertType;
    info.entityType = summary.entityType;
    info.description = summary.description;
    info.version = summary.version;
    info.commandLine = summary.commandLine;
    info.processName = summary.processName;
    info.pid = identity->first;
    info.timestampMicros = identity->second;
    return info;
}

std::vector<DirInfo> collectDirInfos(const std::string& directory, SummaryParserInterface& summaryParser,
                                     ParseDirectoryNameInterface& nameParser, filesystem::FilesystemInterface& files,
                                     SupportAlertSetInterface& alertSet, const DirInfoReader& reader) {
    std::vector<DirInfo> found;
    std::unique_ptr<filesystem::DirectoryIteratorInterface> listing = files.listDirectory(directory);
    while (boost::optional<filesystem::path_type> entry = listing->next()) {
        // The status is that of the entry itself, so a link to a directory is skipped like a plain
        // file.
        if (files.symlinkStatus(*entry) != filesystem::file_type::directory_file) continue;
        const std::string name = entry->filename().string();
        if (alertSet.contains(name)) continue;
        std::optional<DirInfo> info = reader(*entry, name, summaryParser, nameParser, files);
        // The name stays out of the history, so a dump whose summary is not written yet is tried
        // again by the next scan.
        if (!info) continue;
        alertSet.add(name);
        found.push_back(std::move(*info));
    }
    return found;
}

std::vector<DirInfo> findMemoryDumpDirectories(const std::string& directory, SupportAlertSetInterface& alertSet) {
    filesystem::AprFilesystem files;
    ParseDirectoryName nameParser;
    MemDumpSummaryParser summaryParser;
    const DirInfoReader reader = &readDirInfo;
    return collectDirInfos(directory, summaryParser, nameParser, files, alertSet, reader);
}

}  // namespace supportalert
}  // namespace agent
