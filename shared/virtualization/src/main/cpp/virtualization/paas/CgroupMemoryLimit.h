// The memory limit of the process's memory control group (cgroup v1 file
// memory.limit_in_bytes), which PaaS vendor detection reports when no
// platform figure is known. Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace virtualization {
namespace paas {

// Whole MiB; 0 when the file cannot be opened or holds the kernel's "no limit"
// (page-aligned signed 64-bit maximum or more). root: the directory below
// which /sys is read (empty: live). A cgroup v2 host has no such file: 0.
// Throws util::BaseException "Cannot read cgroup memory file" when no number
// can be read, "Could not convert to Bytes" for a unit word other than K, M, G.
uint64_t getCgroupMemoryLimit(const std::string& root = std::string());

// The same over the file's text.
uint64_t cgroupMemoryLimitOfText(const std::string& text);

}  // namespace paas
}  // namespace virtualization
