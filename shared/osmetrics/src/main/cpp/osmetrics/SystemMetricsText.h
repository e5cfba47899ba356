// The text forms of the system provider's parts, as its debug output writes
// them. Free functions; any thread.
#pragma once

#include <string>

#include "osmetrics/SystemMetrics.h"

namespace osmetrics {

// "%7%{ %2%%1%, ... }": user, system, idle, iowait and steal in percent,
// marked "*INVALID*" when they do not add up to 100 (within 0.5).
std::string formatCpuUtilization(const SystemMetrics& metrics);
// "{ SMT-<logical/real>, real( .. ), physical( .. ) }"
std::string formatCoreCounts(const util::osapi::CoreCountInfo& counts);
// "{ phys: { total: .., avail: .., used: .. }, swap: { .. }, pagefaults: .. }"
std::string formatMemory(const util::osapi::MemoryData& memory);
// "{ " + "<mount point>: { { '<device>', '<type>', .. }, <sizes>, <io> }" joined by ", " + " }"
std::string formatMounts(const util::osapi::DiskMountMap& mounts);
// "{ " + "<name>: { { <name>, <display name>, <speed>bps, <mac>, [ <addresses> ] }, <traffic> }" .. + " }"
std::string formatInterfaces(const util::osapi::NetworkInterfaceMap& interfaces);

}  // namespace osmetrics
