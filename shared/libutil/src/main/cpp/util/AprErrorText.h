// Texts for APR statuses, file paths and index checks as they appear in
// exception messages and log lines. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <apr_errno.h>

namespace util {

// APR's description of the status.
std::string aprErrorText(apr_status_t status);
// The description, then " (<status>)".
std::string aprErrorTextWithCode(apr_status_t status);
// "File/Path='<path>' "
std::string fileErrorText(const std::string& path);
// "File/Path='<from>' to '<to>' "
std::string fileErrorText(const std::string& from, const std::string& to);
// "[<message> : ](<indexName>) which is <index> > (<boundName>) which is <bound>"
std::string indexOutOfBoundsText(const char* message, const char* indexName, int64_t index, const char* boundName,
                                 int64_t bound);

}  // namespace util
