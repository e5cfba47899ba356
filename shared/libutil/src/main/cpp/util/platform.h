// Facts about the host and the process: kernel and machine names, physical
// memory, user, time zone, system start-up time, host name, word width,
// distribution, DMI strings and CPUID. Nothing is cached; every call asks the
// system again. Free functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace util {
namespace platform {

// uname fields and the physical memory ("%ld" bytes), cut to size - 1 and
// always terminated; "Unknown" when the system cannot tell.
void getMachine(char* buffer, size_t size);
void getSystemName(char* buffer, size_t size);
void getKernelRelease(char* buffer, size_t size);
void getPhysicalMemoryText(char* buffer, size_t size);

// The agent's codes for Linux and for the x86 architecture family.
int32_t getOsType();
int32_t getArchitecture();

// Executes CPUID for a leaf of the basic or the extended range; false when
// the range does not reach the leaf (hypervisor leaves are refused).
bool cpuid(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);
// Executes CPUID for any leaf (sub-leaf 0) without asking for the range first:
// the hypervisor leaves from 0x40000000 on, which no range reports.
void cpuidDirect(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);

// The first line of a file of /sys/class/dmi/id, trimmed; empty when
// unreadable. root: the directory below which /sys is read (empty: live).
std::string getBiosVendor(const std::string& root = std::string());
std::string getBiosVersion(const std::string& root = std::string());
std::string getProductVersion(const std::string& root = std::string());
std::string getSystemVendor(const std::string& root = std::string());
std::string getProductName(const std::string& root = std::string());

// "UTC+0530": the local zone's offset at the epoch (daylight saving never shows).
std::string getTimeZoneOffset();
// The effective user's name, or its number when the user has no entry.
std::string getUserName();
// The run-level record's time as "2018-09-24 06:12:40 UTC", or "unknown".
std::string getSystemStartupTime();
// "linux-x86-64"
std::string getPlatformName();
// Throws util::AprException when the name cannot be had.
std::string getHostName();
// 64 for x86_64, ppc64 and ppc64le machines, else 32. Throws
// util::BaseException when uname fails.
uint8_t getOsBits();
// 64 or 32 for a machine name.
uint8_t getOsBitsOfMachine(const std::string& machine);
// "Debian GNU/Linux 12 (bookworm)" from /etc/os-release or the older release
// files. Throws util::BaseException when none gives a text.
std::string getOsDistribution(const std::string& root = std::string());

// printf (APR's formatter) into a string of any length.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {
// The NAME and VERSION values of an os-release text, joined by a blank.
std::string readOsRelease(std::istream& in);
// The distribution text as returned: blanks, tabs and double quotes trimmed
// at both ends, inner runs of them reduced to their first character.
std::string trimDistribution(const std::string& text);
}  // namespace detail

}  // namespace platform
}  // namespace util
