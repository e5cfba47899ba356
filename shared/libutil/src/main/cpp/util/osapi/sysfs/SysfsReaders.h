// Readers of single files below "/sys" into a text or, through a parser, into
// a list of strings. Paths are built below `root` (empty on a live system).
// Stateless and reentrant.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/Result.h"

namespace util {
namespace osapi {
namespace sysfs {

typedef std::function<void(std::vector<std::string>&, const std::string&)> ListParser;

Result readSysfsFile(std::string& text, const std::string& relativePath, const std::string& root = std::string());
Result readSysfsFile(std::vector<std::string>& list, const std::string& relativePath, const ListParser& parser,
                     const std::string& root = std::string());

}  // namespace sysfs
}  // namespace osapi
}  // namespace util
