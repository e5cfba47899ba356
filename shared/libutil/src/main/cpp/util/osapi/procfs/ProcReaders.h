// Readers of single files of the process file system into a text, a field
// list or a table. Every path is built below `root` (empty on a live system; a
// fixture tree in tests). Stateless and reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/Result.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/Tables.h"

namespace util {
namespace osapi {
namespace procfs {

typedef std::function<void(std::vector<std::string>&, const std::string&)> FieldParser;

// "/proc/<name>"
Result readProcFile(std::string& text, const std::string& name, const std::string& root = std::string());
// "/proc/<pid or self>/<name>"; pid 0 is the calling process.
Result readProcessFile(std::string& text, int32_t pid, const std::string& name,
                       const std::string& root = std::string());
Result readProcessFile(std::vector<std::string>& fields, int32_t pid, const std::string& name,
                       const FieldParser& parser, const std::string& root = std::string());
Result readProcTable(Table2D& table, const std::string& name, size_t keyIndex, const Splitter& rowSplitter,
                     const Splitter& columnSplitter, const std::string& root = std::string());
Result readProcTableByKey(Table2D& table, const std::string& name, KeyGenerator keyFunction,
                          const Splitter& rowSplitter, const Splitter& columnSplitter,
                          const std::string& root = std::string());
Result readProcTableGroups(Table3D& tables, const std::string& name, size_t keyIndex, const Splitter& blockSplitter,
                           const Splitter& rowSplitter, const Splitter& columnSplitter,
                           const std::string& root = std::string());

// Splits a stat file: element 0 the pid, 1 the command name (whole, without
// its parentheses), 2 the state, then the kernel's fields in order.
void splitStat(std::vector<std::string>& fields, const std::string& text);

// Reads the whole file at `path` with NUL bytes as blanks, trimmed.
Result readWholeFile(std::string& text, const std::string& path);

}  // namespace procfs
}  // namespace osapi

// Reads the first line of a text file into the buffer; false on any failure.
[[nodiscard]] bool readFirstLine(const char* path, char* buffer, size_t size);
// Trims leading blanks and tabs and trailing tabs, line feeds and blanks in place.
char* trims(char* text);

}  // namespace util
