// Tables built from /proc text: a 2D table maps a key column to its whole row,
// a 3D table holds one 2D table per block. Stateless builders; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "util/Result.h"
#include "util/osapi/Splitters.h"

namespace util {
namespace osapi {
namespace procfs {

typedef std::vector<std::string> Row;
typedef std::map<std::string, Row> Table2D;
typedef std::vector<Table2D> Table3D;
// Writes the key of a row; an empty key skips the row.
typedef void (*KeyGenerator)(const Row& columns, std::string& key);

Result split2D(Table2D& table, const std::string& data, size_t keyIndex, const Splitter& rowSplitter,
               const Splitter& columnSplitter);
Result split2D(Table2D& table, const std::string& data, KeyGenerator keyGenFunc, const Splitter& rowSplitter,
               const Splitter& columnSplitter);
Result split3D(Table3D& tables, const std::string& data, size_t keyIndex, const Splitter& blockSplitter,
               const Splitter& rowSplitter, const Splitter& columnSplitter);

}  // namespace procfs
}  // namespace osapi
}  // namespace util
