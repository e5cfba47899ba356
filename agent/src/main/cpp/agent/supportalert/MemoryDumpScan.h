// The scan of the memory-dump directory: every subdirectory the support-alert
// history does not know yet whose name and summary read well becomes a
// DirInfo, and its name enters the history. Links are followed nowhere (the
// directory is world-writable). Runs on the memory-dump thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/filesystem/FilesystemInterface.h"
#include "agent/supportalert/DirInfo.h"
#include "agent/supportalert/ParseDirectoryNameInterface.h"
#include "agent/supportalert/SummaryParserInterface.h"

namespace agent {
namespace supportalert {

class SupportAlertSetInterface;

constexpr const char* SUMMARY_FILE_NAME = "summary.json";
// A larger summary is not read.
constexpr std::uint64_t MAX_SUMMARY_BYTES = 1048576;

using DirInfoReader = std::function<std::optional<DirInfo>(
    const filesystem::path_type& entryPath, const std::string& entryName, SummaryParserInterface& summaryParser,
    ParseDirectoryNameInterface& nameParser, filesystem::FilesystemInterface& files)>;

// The summary's text: only a regular file (not a link, FIFO or device) of at
// most MAX_SUMMARY_BYTES, opened without blocking; none otherwise.
std::optional<std::string> readSummaryText(const std::string& path);

// None for a name outside the grammar, a summary not there (yet) or not valid.
std::optional<DirInfo> readDirInfo(const filesystem::path_type& entryPath, const std::string& entryName,
                                   SummaryParserInterface& summaryParser, ParseDirectoryNameInterface& nameParser,
                                   filesystem::FilesystemInterface& files);

// Names already in the set are not opened; names read become part of it.
// Throws util::AprException when the directory or a tree cannot be read.
std::vector<DirInfo> collectDirInfos(const std::string& directory, SummaryParserInterface& summaryParser,
                                     ParseDirectoryNameInterface& nameParser, filesystem::FilesystemInterface& files,
                                     SupportAlertSetInterface& alertSet, const DirInfoReader& reader);

std::vector<DirInfo> findMemoryDumpDirectories(const std::string& directory, SupportAlertSetInterface& alertSet);

}  // namespace supportalert
}  // namespace agent
