// The subordinate id ranges that "/etc/subuid" and "/etc/subgid" give users
// (lines "<owner>:<first>:<count>", the owner a name or a uid), which
// newuidmap and newgidmap hand out: an id in one of them is a user's, account
// or not. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace dumpproc {

const char SUBORDINATE_UIDS_PATH[] = "/etc/subuid";
const char SUBORDINATE_GIDS_PATH[] = "/etc/subgid";

// Whether a range of the text holds id. A line that is no such range (no
// three fields, a field that is no decimal number) gives nothing; a count of 0
// holds nothing.
bool dumpproc_subordinateRangeHolds(const std::string& text, uint64_t id);
// Whether the file's ranges hold id: false when there is no file, true as well
// when it is there but not a regular file that can be read whole (it may hold
// the id).
bool dumpproc_subordinateFileHolds(const std::string& path, uint64_t id);
// Whether "/etc/subuid" holds id as a uid or "/etc/subgid" as a gid.
bool dumpproc_subordinateIdsHold(uint64_t id);
// Other files in place of "/etc/subuid" and "/etc/subgid".
void dumpproc_setSubordinateIdFilesForTest(const std::string& uids, const std::string& gids);

}  // namespace dumpproc
