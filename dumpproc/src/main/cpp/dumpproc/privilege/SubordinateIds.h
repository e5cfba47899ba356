// The subordinate id ranges that "/etc/subuid" and "/etc/subgid" give users
// (lines "<owner>:<first>:<count>", the owner a name or a uid), which
// newuidmap and newgidmap hand out, or that the subid service of
// "/etc/nsswitch.conf" gives in their place: an id in one of them is a
// user's, account or not. Main thread only.
#pragma once

#include <sys/types.h>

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
// Whether "/etc/subuid" holds id as a uid or "/etc/subgid" as a gid (the
// subid service in their place where one is in use, see below; one that
// cannot be asked may hold it).
bool dumpproc_subordinateIdsHold(uint64_t id);

// The first well-formed range of the text that holds id: its owner as
// written, and its first id; false when none holds it.
bool dumpproc_findSubordinateRange(const std::string& text, uint64_t id, std::string& owner, uint64_t& first);
// The account behind a uid that lies in a subordinate uid range: the range's
// owner (a name as the user database gives its uid, a number as it stands).
// A range of root's, or of a name without an account, is a person of its
// own: its first id. False (owner untouched) when no range holds uid. The
// ranges are the subid service's where "/etc/nsswitch.conf" names one (a
// module "libsubid_<service>.so" of root's that nobody else may write, as
// newuidmap loads it), else those of "/etc/subuid", read once per process.
bool dumpproc_subordinateUidOwner(uid_t uid, uid_t& owner);
// Other files in place of "/etc/subuid", "/etc/subgid" (and, when not
// empty, "/etc/nsswitch.conf"); the uid ranges are read again.
void dumpproc_setSubordinateIdFilesForTest(const std::string& uids, const std::string& gids,
                                           const std::string& nameServices = std::string());

}  // namespace dumpproc
