// Lookups of converted values in /proc tables, and the parser of memory sizes
// with units ("2048 kB"). Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/Result.h"
#include "util/osapi/procfs/Tables.h"

namespace util {
namespace osapi {

typedef std::function<Result(uint64_t&, const std::string&)> ValueParser;

// Parses the row's second column with the parser.
Result readMap(const ValueParser& parser, uint64_t& value, const procfs::Table2D& table, const std::string& key);
// Converts the column lexically: optional sign and decimal digits only.
Result readMap(uint64_t& value, const procfs::Table2D& table, const std::string& key, size_t column);
Result readMap(int32_t& value, const procfs::Table2D& table, const std::string& key, size_t column);

// A size with an optional unit kB, mB or gB (any case), in bytes.
Result parseMemoryValue(uint64_t& value, const std::string& text);

}  // namespace osapi
}  // namespace util
