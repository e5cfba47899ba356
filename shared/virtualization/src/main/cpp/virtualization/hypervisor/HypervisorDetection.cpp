/*
 * Asks local sources in a fixed order and stops at the first that names a hypervisor.
 * detectHypervisor drives the chain, and a helper answers UNKNOWN to hand over to the next source.
 * CPUID and the kernel log come through the function objects of HypervisorSources, while the files
 * are read below its root. The kernel log is cut up in place, first into lines by parseDmesg and
 * then into key and value by parseDmesgLine, so both need a writable buffer.
 */
#include "virtualization/hypervisor/HypervisorDetection.h"

#include <sys/klog.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "util/DebugLog.h"
#include "util/Preconditions.h"
#include "util/StringPredicates.h"
#include "util/TextFormat.h"
#include "util/osapi/procfs/ProcReaders.h"
#include "util/platform.h"

namespace virtualization {
namespace hypervisor {

namespace {

// Bit 31 of ECX in leaf 1 reads as zero on physical processors and is set by hypervisors to
// announce themselves.
constexpr uint32_t HYPERVISOR_PRESENT_BIT = 1u << 31;
constexpr uint32_t FIRST_HYPERVISOR_LEAF = 0x40000000u;
// Hyper-V hosts may offer a second interface in the later hypervisor leaves.
constexpr uint32_t LAST_HYPERVISOR_LEAF = 0x40001000u;
constexpr uint32_t HYPERVISOR_LEAF_STEP = 0x100u;

// Action 3 copies the messages without clearing them, so other readers of the kernel log lose
// nothing.
constexpr int SYSLOG_ACTION_READ_ALL = 3;
constexpr int SYSLOG_ACTION_SIZE_BUFFER = 10;
constexpr int MIN_KERNEL_LOG_BUFFER = 16384;

constexpr std::size_t LINE_SIZE = 1024;

bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

void debug(const util::DebugLog* debugLog, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug(const util::DebugLog* debugLog, const char* format, ...) {
    // This return also keeps a null debugLog away from the getLog() call below.
    if (!debugOn(debugLog)) return;
    va_list arguments;
    va_start(arguments, format);
    debugLog->getLog()->vlog(util::Log::LOG_DEBUG, format, arguments);
    va_end(arguments);
}

// A 12-byte vendor signature in EBX, ECX, EDX.
struct Signature {
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
    // False leaves EDX out of the comparison, for a signature that EBX and ECX already settle.
    bool compareEdx;
    HYPERVISOR_TYPE type;

    bool matches(const CpuidRegisters& r) const {
        return r.ebx == ebx && r.ecx == ecx && (!compareEdx || r.edx == edx);
    }
};

// The registers hold the text with its first character in the lowest byte: 0x61774D56 is the bytes
// 56 4D 77 61, "VMwa".
const Signature VMWARE = {0x61774D56, 0x4D566572, 0x65726177, true, HYPERVISOR_TYPE_VMWARE};          // VMwareVMware
const Signature HYPERV = {0x7263694D, 0x666F736F, 0x76482074, true, HYPERVISOR_TYPE_HYPERV};          // Microsoft Hv
const Signature XEN = {0x566E6558, 0x65584D4D, 0x4D4D566E, true, HYPERVISOR_TYPE_XEN};                // XenVMMXenVMM
// Nine letters fill EBX and ECX and spill one "M" into EDX. The 0 is therefore not an expected
// value, and compareEdx keeps it out of the test.
const Signature KVM = {0x4B4D564B, 0x564B4D56, 0, false, HYPERVISOR_TYPE_KVM};                        // KVMKVMKVM
const Signature VIRTUALBOX = {0x786F4256, 0x786F4256, 0x786F4256, true, HYPERVISOR_TYPE_VIRTUALBOX};  // VBoxVBoxVBox

// A Xen host that also offers the Hyper-V interface shows Xen's signature in a later leaf.
HYPERVISOR_TYPE hyperVOrXen(const HypervisorSources& sources) {
    // Probes 0x40000100, 0x40000200 and so on up to 0x40000F00; the last constant itself is
    // excluded. The first leaf is left out because the caller has already matched it as Hyper-V.
    for (uint32_t leaf = FIRST_HYPERVISOR_LEAF + HYPERVISOR_LEAF_STEP; leaf < LAST_HYPERVISOR_LEAF;
         leaf += HYPERVISOR_LEAF_STEP) {
        CpuidRegisters registers;
        if (sources.cpuid(leaf, registers) && XEN.matches(registers)) return HYPERVISOR_TYPE_XEN;
    }
    return HYPERVISOR_TYPE_HYPERV;
}

HYPERVISOR_TYPE detectFromCpuid(const util::DebugLog* debugLog, const HypervisorSources& sources) {
    CpuidRegisters registers;
    // The hypervisor leaves mean something only when the present bit is set, and readCpuid does no
    // range check on them, so this test has to come before the first such read. An empty cpuid
    // function counts as no answer.
    if (!sources.cpuid || !sources.cpuid(1, registers) || (registers.ecx & HYPERVISOR_PRESENT_BIT) == 0)
        return HYPERVISOR_TYPE_UNKNOWN;
    CpuidRegisters vendor;
    if (!sources.cpuid(FIRST_HYPERVISOR_LEAF, vendor)) return HYPERVISOR_TYPE_UNKNOWN;
    // A Hyper-V signature is not final, as Xen can show it too, so it is handled apart from the
    // plain table comparison below.
    if (HYPERV.matches(vendor)) return hyperVOrXen(sources);
    for (const Signature& signature : {VMWARE, XEN, KVM, VIRTUALBOX}) {
        if (signature.matches(vendor)) return signature.type;
    }
    if (debugOn(debugLog)) {
        // The registers are laid end to end in the order of the signature, so the dump shows the
        // vendor's twelve bytes as they would be read as text.
        unsigned char bytes[12];
        std::memcpy(bytes, &vendor.ebx, 4);
        std::memcpy(bytes + 4, &vendor.ecx, 4);
        std::memcpy(bytes + 8, &vendor.edx, 4);
        debugLog->logf(util::Log::LOG_DEBUG, "Hypervisor detection: probable hypervisor detected, but unknown: %s",
                       util::hexDump(bytes, bytes + sizeof bytes, 4, 0, true, ' ').c_str());
    }
    return HYPERVISOR_TYPE_UNKNOWN;
}

// Compares prefixes only, so a vendor name further inside the version string does not count.
HYPERVISOR_TYPE detectFromBiosVersion(const std::string& version) {
    const char* text = version.c_str();
    if (util::startsWith(text, "VMware-") || util::startsWith(text, "VMW")) return HYPERVISOR_TYPE_VMWARE;
    if (util::startsWith(text, "VRTUAL - ")) return HYPERVISOR_TYPE_HYPERV;
    if (util::startsWith(text, "VirtualBox") || util::startsWith(text, "VBOX")) return HYPERVISOR_TYPE_VIRTUALBOX;
    if (util::startsWith(text, "Xen - ")) return HYPERVISOR_TYPE_XEN;
    return HYPERVISOR_TYPE_UNKNOWN;
}

// The trimmed first line of a file below root; false when it cannot be read.
bool readTrimmedLine(const std::string& root, const char* path, std::string& line) {
    char buffer[LINE_SIZE];
    if (!util::readFirstLine((root + path).c_str(), buffer, sizeof buffer)) return false;
    // line is written only on success. After a failure it still holds the text of an earlier read,
    // so callers must test the result before looking at it.
    line = util::trims(buffer);
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims white space in place; returns the start.
char* trimInPlace(char* begin, char* end) {
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    *end = '\0';
    // When nothing was trimmed at the end, the terminator went to *end itself, so end must be a
    // writable byte of the buffer. A range of blanks only comes back as an empty string.
    return begin;
}

// Skips blanks, priority markers "<n>" and time stamps "[t]"; null when a
// marker is not closed.
char* skipLinePrefix(char* line) {
    // Prefixes may follow one another in any number. "<6>[    0.000000] Hypervisor detected: KVM"
    // loses "<6>", then the bracketed time, then the blank, and "Hypervisor detected: KVM" is
    // returned.
    for (;;) {
        while (*line == ' ' || *line == '\t') ++line;
        const char close = *line == '<' ? '>' : *line == '[' ? ']' : '\0';
        // The end of the string also lands here, so a line made of prefixes only gives an empty
        // string, not null.
        if (close == '\0') return line;
        char* end = std::strchr(line, close);
        if (end == nullptr) return nullptr;
        line = end + 1;
    }
}

HYPERVISOR_TYPE parseDmesgLine(char* line, const util::DebugLog* debugLog) {
    char* rest = skipLinePrefix(line);
    if (rest == nullptr) return HYPERVISOR_TYPE_UNKNOWN;
    // These prefixes are tested before the line is split, since they need no colon. A line
    // starting with "VMware vmxnet" is not taken as proof and goes on to the key tests.
    if ((util::startsWith(rest, "VMware") && !util::startsWith(rest, "VMware vmxnet")) ||
        util::startsWith(rest, "Vendor: VMware")) {
        return HYPERVISOR_TYPE_VMWARE;
    }
    // The key is the text before the first colon and the value the text up to the second colon or
    // the line's end. "DMI: VMware, Inc., BIOS 6.00" gives the key "DMI" and the value "VMware,
    // Inc., BIOS 6.00". Without a colon the whole rest is the key, and the value is the empty
    // string at restEnd.
    char* const restEnd = rest + std::strlen(rest);
    char* firstColon = std::strchr(rest, ':');
    char* keyEnd = firstColon != nullptr ? firstColon : restEnd;
    char* value = firstColon != nullptr ? firstColon + 1 : restEnd;
    char* second = firstColon != nullptr ? std::strchr(value, ':') : nullptr;
    char* valueEnd = second != nullptr ? second : restEnd;
    value = trimInPlace(value, valueEnd);
    const char* key = trimInPlace(rest, keyEnd);
    if (*key == '\0') return HYPERVISOR_TYPE_UNKNOWN;
    // The Xen keys count by themselves, so they are tested before an empty value ends the search.
    if (util::equals(key, "Xen") || util::equals(key, "Xen version")) return HYPERVISOR_TYPE_XEN;
    if (*value == '\0') return HYPERVISOR_TYPE_UNKNOWN;
    if (util::equals(key, "Hypervisor detected")) {
        if (util::equals(value, "VMware")) return HYPERVISOR_TYPE_VMWARE;
        if (util::equals(value, "KVM")) return HYPERVISOR_TYPE_KVM;
        if (util::equals(value, "Microsoft HyperV")) return HYPERVISOR_TYPE_HYPERV;
        // The unknown name is only noted; parseDmesg goes on with the next line, which may still
        // name a hypervisor.
        debug(debugLog, "Hypervisor detection: hypervisor detected, but unknown: %s", value);
        return HYPERVISOR_TYPE_UNKNOWN;
    }
    if (util::equals(key, "DMI") && (util::startsWith(value, "VMware") || util::startsWith(value, "VMWare"))) {
        return HYPERVISOR_TYPE_VMWARE;
    }
    return HYPERVISOR_TYPE_UNKNOWN;
}

}  // namespace

bool readCpuid(uint32_t leaf, CpuidRegisters& registers) {
    if (leaf < FIRST_HYPERVISOR_LEAF) {
        return util::platform::cpuid(leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    }
    // These leaves are read without asking whether they exist, and the answer is always true.
    // Callers must have seen the hypervisor bit in leaf 1 first.
    util::platform::cpuidDirect(leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return true;
}

std::string readKernelLog() {
    const int size = klogctl(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0);
    if (size < 0) return std::string();
    // A reported size of 8192 gives 8193, which the minimum then raises to 16385.
    int capacity = size + 1;
    if (capacity < MIN_KERNEL_LOG_BUFFER) capacity = MIN_KERNEL_LOG_BUFFER + 1;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    const int read = klogctl(SYSLOG_ACTION_READ_ALL, buffer.data(), capacity);
    if (read <= 0) return std::string();
    // The length is passed explicitly because the kernel does not terminate the copied text.
    return std::string(buffer.data(), static_cast<std::size_t>(read));
}

HYPERVISOR_TYPE parseDmesg(char* dmesg, const util::DebugLog* debugLog) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(dmesg != NULL, "dmesg != NULL");
    char* line = dmesg;
    while (*line != '\0') {
        char* end = std::strchr(line, '\n');
        // next is fixed before the line is parsed, because parsing writes terminators into the
        // line. For a last line without a newline it points at the final terminator, which ends
        // the loop.
        char* next = end != nullptr ? end + 1 : line + std::strlen(line);
        if (end != nullptr) *end = '\0';
        if (*line != '\0') {
            const HYPERVISOR_TYPE type = parseDmesgLine(line, debugLog);
            if (type != HYPERVISOR_TYPE_UNKNOWN) return type;
        }
        line = next;
    }
    return HYPERVISOR_TYPE_UNKNOWN;
}

HYPERVISOR_TYPE detectFromSysfs(const std::string& root) {
    std::string line;
    // The type must equal "xen" once trimmed, whereas the DMI names below are matched by prefix.
    if (readTrimmedLine(root, "/sys/hypervisor/type", line) && line == "xen") return HYPERVISOR_TYPE_XEN;
    if (readTrimmedLine(root, "/sys/class/dmi/id/product_name", line) && util::startsWith(line.c_str(), "VMware")) {
        return HYPERVISOR_TYPE_VMWARE;
    }
    if (readTrimmedLine(root, "/sys/class/dmi/id/sys_vendor", line) && util::startsWith(line.c_str(), "VMware")) {
        return HYPERVISOR_TYPE_VMWARE;
    }
    // A QEMU answer ends detection here, before the kernel log or the clock source could say KVM.
    if (readTrimmedLine(root, "/sys/class/dmi/id/chassis_vendor", line) && util::startsWith(line.c_str(), "QEMU")) {
        return HYPERVISOR_TYPE_QEMU;
    }
    return HYPERVISOR_TYPE_UNKNOWN;
}

HYPERVISOR_TYPE detectFromClocksource(const std::string& root) {
    char buffer[LINE_SIZE];
    const std::string path = root + "/sys/devices/system/clocksource/clocksource0/available_clocksource";
    if (!util::readFirstLine(path.c_str(), buffer, sizeof buffer)) return HYPERVISOR_TYPE_UNKNOWN;
    char* save = nullptr;
    // strtok_r cuts the local buffer into names: "kvm-clock tsc acpi_pm" matches at its first
    // token, "tsc hpet acpi_pm" not at all.
    for (char* token = strtok_r(buffer, " \n", &save); token != nullptr; token = strtok_r(nullptr, " \n", &save)) {
        if (util::startsWith(token, "kvm")) return HYPERVISOR_TYPE_KVM;
    }
    return HYPERVISOR_TYPE_UNKNOWN;
}

HYPERVISOR_DATA detectHypervisor(const util::DebugLog* debugLog, const HypervisorSources& sources) {
    HYPERVISOR_DATA data;
    // A reference into data, so each assignment to type below fills the record that is returned.
    HYPERVISOR_TYPE& type = data.hypervisorType;
    type = detectFromCpuid(debugLog, sources);
    if (type != HYPERVISOR_TYPE_UNKNOWN) return data;
    debug(debugLog, "Hypervisor detection: cpuid yielded nothing");

    const std::string version = util::platform::getBiosVersion(sources.root);
    debug(debugLog, "Hypervisor detection: BIOS Version: %s", version.c_str());
    type = detectFromBiosVersion(version);
    if (type != HYPERVISOR_TYPE_UNKNOWN) return data;

    const std::string vendor = util::platform::getBiosVendor(sources.root);
    debug(debugLog, "Hypervisor detection: BIOS Vendor: %s", vendor.c_str());
    if (util::startsWith(vendor.c_str(), "VMWare") || util::startsWith(vendor.c_str(), "VMware")) {
        type = HYPERVISOR_TYPE_VMWARE;
        return data;
    }

    type = detectFromSysfs(sources.root);
    if (type != HYPERVISOR_TYPE_UNKNOWN) return data;
    debug(debugLog, "Hypervisor detection: sysfs yielded nothing");

    // The text needs a named, writable string because parseDmesg splits it in place. For an empty
    // string &kernelLog[0] points at the terminator, so the non-null requirement holds and no line
    // is parsed.
    std::string kernelLog = sources.kernelLog ? sources.kernelLog() : std::string();
    type = parseDmesg(&kernelLog[0], debugLog);
    if (type != HYPERVISOR_TYPE_UNKNOWN) return data;
    debug(debugLog, "Hypervisor detection: dmesg yielded nothing");

    type = detectFromClocksource(sources.root);
    if (type == HYPERVISOR_TYPE_UNKNOWN) {
        debug(debugLog, "Hypervisor detection: clocksource yielded nothing");
    }
    return data;
}

}  // namespace hypervisor
}  // namespace virtualization
