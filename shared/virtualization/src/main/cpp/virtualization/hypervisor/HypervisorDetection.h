// Names the hypervisor the host runs under from local sources only: the CPU's
// hypervisor interface, DMI strings, sysfs, the kernel ring buffer and the
// clock sources. Free functions without state; any thread (the OSI module
// runs detectHypervisor on a detection thread of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace hypervisor {

// Numbered as protocols.global.HYPERVISOR_TYPE (7 and 8 are never produced here).
enum HYPERVISOR_TYPE : int32_t {
    HYPERVISOR_TYPE_UNKNOWN = 0,
    HYPERVISOR_TYPE_VMWARE = 1,
    HYPERVISOR_TYPE_XEN = 2,
    HYPERVISOR_TYPE_HYPERV = 3,
    HYPERVISOR_TYPE_VIRTUALBOX = 4,
    HYPERVISOR_TYPE_KVM = 5,
    HYPERVISOR_TYPE_QEMU = 6,
};

struct HYPERVISOR_DATA {
    HYPERVISOR_TYPE hypervisorType = HYPERVISOR_TYPE_UNKNOWN;
};

struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// CPUID of one leaf; false when the leaf is not available. Leaf 1 goes through
// the range check of util::platform::cpuid, the hypervisor leaves are read
// directly.
[[nodiscard]] bool readCpuid(uint32_t leaf, CpuidRegisters& registers);

// The kernel ring buffer through klogctl: at the kernel's buffer size (at
// least 16384 bytes); empty when the kernel refuses.
std::string readKernelLog();

// Where detection reads; only tests change the defaults.
struct HypervisorSources {
    // The directory below which /sys is read (empty: live).
    std::string root;
    std::function<bool(uint32_t, CpuidRegisters&)> cpuid = readCpuid;
    std::function<std::string()> kernelLog = readKernelLog;
};

// The first source that names a hypervisor decides; UNKNOWN when none does.
// Each source that yields nothing leaves a debug line. Never throws for an
// unreadable source.
HYPERVISOR_DATA detectHypervisor(const util::DebugLog* debugLog,
                                 const HypervisorSources& sources = HypervisorSources());

// The hypervisor named by the kernel ring buffer text, which is split in place.
// Requires: dmesg is not null (util::IllegalArgumentException "dmesg != NULL").
HYPERVISOR_TYPE parseDmesg(char* dmesg, const util::DebugLog* debugLog);

// Xen from /sys/hypervisor/type, VMware and QEMU from the DMI names.
HYPERVISOR_TYPE detectFromSysfs(const std::string& root = std::string());
// KVM when an available clock source begins with "kvm".
HYPERVISOR_TYPE detectFromClocksource(const std::string& root = std::string());

}  // namespace hypervisor
}  // namespace virtualization
