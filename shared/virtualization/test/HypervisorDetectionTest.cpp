/*
 * Feeds detectHypervisor with a fake CPUID function, a scratch root directory and a fixed kernel
 * log, then checks the type and the debug lines. The sources are asked in order: CPUID, BIOS
 * version and vendor, other sysfs entries, kernel log, clock source. The first one that recognises
 * a hypervisor decides, so the lines present or absent show how far the search went. The last test
 * uses the real sources of the machine and checks only what holds for any outcome.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "DetectionTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "util/IllegalArgumentException.h"
#include "virtualization/hypervisor/HypervisorDetection.h"

using namespace virtualization::hypervisor;

namespace {

// Bit 31 of ECX in CPUID leaf 1, which hypervisors set to announce themselves to a guest.
constexpr uint32_t HYPERVISOR_BIT = 1u << 31;

// A CPU whose leaves are given; leaf 1 is missing unless listed.
struct FakeCpu {
    std::map<uint32_t, CpuidRegisters> leaves;

    bool operator()(uint32_t leaf, CpuidRegisters& registers) const {
        const auto found = leaves.find(leaf);
        if (found == leaves.end()) {
            // False means that the leaf cannot be queried, and the registers stay untouched. Other
            // unlisted leaves succeed with cleared registers, so code that probes further
            // hypervisor leaves finds an empty signature there rather than an error.
            if (leaf == 1) return false;
            registers = CpuidRegisters();
            return true;
        }
        registers = found->second;
        return true;
    }
};

// EAX is 0, and the text sits in the other three registers, lowest byte first. The unknown
// signature below shows it: EBX 0x44434241 is logged as 41424344.
CpuidRegisters signature(uint32_t ebx, uint32_t ecx, uint32_t edx) { return {0, ebx, ecx, edx}; }

// Sets the hypervisor bit in leaf 1 and the vendor in leaf 0x40000000, replacing entries for those
// two leaves in the extra map. Further leaves pass through unchanged.
FakeCpu withHypervisor(const CpuidRegisters& vendor, std::map<uint32_t, CpuidRegisters> more = {}) {
    FakeCpu cpu{std::move(more)};
    cpu.leaves[1] = {0, 0, HYPERVISOR_BIT, 0};
    cpu.leaves[0x40000000] = vendor;
    return cpu;
}

const CpuidRegisters HYPERV = signature(0x7263694D, 0x666F736F, 0x76482074);
const CpuidRegisters XEN = signature(0x566E6558, 0x65584D4D, 0x4D4D566E);
// Leaf 1 can be read here but has the hypervisor bit clear. FakeCpu{} differs: its leaf 1 cannot
// be queried at all. Both lead on to the BIOS texts.
const FakeCpu BARE_METAL{{{1, {0, 0, 0, 0}}}};

}  // namespace

TEST(HypervisorDetectionTest, SourcesInOrder) {
    struct Case {
        const char* name;
        FakeCpu cpu;
        std::map<std::string, std::string> files;  // below the root
        // Handed over as the kernel's ring buffer. A priority and a closed time stamp are skipped
        // before a line is matched. An unknown name after "Hypervisor detected:" is logged and the
        // search goes on, so the bhyve row is decided by its DMI line. A stamp without a closing
        // bracket hides the rest of its line, and a mention of vmxnet3 proves nothing; that row
        // stays unknown.
        std::string kernelLog;
        HYPERVISOR_TYPE expected;
        std::vector<std::string> lines;   // debug lines that must be there
        std::vector<std::string> absent;  // and lines that must not
    };
    // Expected together in rows where no source decides. The BIOS step has no such line, because
    // it logs the text it read instead.
    const std::string allNothing[] = {"cpuid yielded nothing", "sysfs yielded nothing", "dmesg yielded nothing",
                                      "clocksource yielded nothing"};
    // A sysfs that would say VMware: a decision by CPUID never gets that far.
    const std::map<std::string, std::string> vmwareSysfs = {{"sys/class/dmi/id/product_name", "VMware7,1\n"}};
    // KVM is accepted with EDX zero but not with EBX alone, so ECX counts as well. Behind a
    // Hyper-V signature, further leaves are searched for Xen: 0x40000300, three steps of 0x100
    // above the base, is found, while 0x40001000 lies outside the search and leaves Hyper-V. BIOS
    // version prefixes are case-sensitive, and a version that decides keeps the vendor from being
    // read. The hypervisor type file has to match exactly once its line feed is gone: "xen"
    // counts, "xenx" does not.
    const Case cases[] = {
        {"kvm with zero edx",
         withHypervisor(signature(0x4B4D564B, 0x564B4D56, 0)),
         vmwareSysfs,
         "",
         HYPERVISOR_TYPE_KVM,
         {},
         {"yielded nothing", "BIOS"}},
        {"vmware",
         withHypervisor(signature(0x61774D56, 0x4D566572, 0x65726177)),
         {},
         "",
         HYPERVISOR_TYPE_VMWARE,
         {},
         {"cpuid yielded nothing"}},
        {"virtualbox",
         withHypervisor(signature(0x786F4256, 0x786F4256, 0x786F4256)),
         {},
         "",
         HYPERVISOR_TYPE_VIRTUALBOX,
         {},
         {}},
        {"xen", withHypervisor(XEN), {}, "", HYPERVISOR_TYPE_XEN, {}, {}},
        {"hyper-v offering xen at the third leaf",
         withHypervisor(HYPERV, {{0x40000300, XEN}}),
         {},
         "",
         HYPERVISOR_TYPE_XEN,
         {},
         {}},
        {"hyper-v alone", withHypervisor(HYPERV, {{0x40001000, XEN}}), {}, "", HYPERVISOR_TYPE_HYPERV, {}, {}},
        {"unknown signature in hex",
         withHypervisor(signature(0x44434241, 0x48474645, 0x4C4B4A49)),
         {},
         "",
         HYPERVISOR_TYPE_UNKNOWN,
         {"Hypervisor detection: probable hypervisor detected, but unknown: 41424344 45464748 494a4b4c",
          "Hypervisor detection: cpuid yielded nothing"},
         {}},
        {"kvm ebx alone is unknown",
         withHypervisor(signature(0x4B4D564B, 0, 0)),
         {},
         "",
         HYPERVISOR_TYPE_UNKNOWN,
         {"probable hypervisor detected, but unknown"},
         {}},
        {"no leaf 1, BIOS version of hyper-v",
         FakeCpu{},
         {{"sys/class/dmi/id/bios_version", "VRTUAL - 1\n"}},
         "",
         HYPERVISOR_TYPE_HYPERV,
         {"Hypervisor detection: cpuid yielded nothing", "Hypervisor detection: BIOS Version: VRTUAL - 1"},
         {"BIOS Vendor"}},
        {"hypervisor bit clear, BIOS version VMW",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_version", "VMW71.00V\n"}},
         "",
         HYPERVISOR_TYPE_VMWARE,
         {},
         {}},
        {"BIOS version VirtualBox",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_version", "VirtualBox\n"}},
         "",
         HYPERVISOR_TYPE_VIRTUALBOX,
         {},
         {}},
        {"BIOS version VBOX",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_version", "VBOX   - 1\n"}},
         "",
         HYPERVISOR_TYPE_VIRTUALBOX,
         {},
         {}},
        {"BIOS version Xen",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_version", "Xen - 4.11\n"}},
         "",
         HYPERVISOR_TYPE_XEN,
         {},
         {}},
        {"BIOS version prefixes are case-sensitive",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_version", "vmware-6\n"}},
         "",
         HYPERVISOR_TYPE_UNKNOWN,
         {allNothing[0], allNothing[1], allNothing[2], allNothing[3]},
         {}},
        {"BIOS vendor",
         BARE_METAL,
         {{"sys/class/dmi/id/bios_vendor", "VMWare, Inc.\n"}},
         "",
         HYPERVISOR_TYPE_VMWARE,
         {"Hypervisor detection: BIOS Vendor: VMWare, Inc."},
         {"sysfs yielded nothing"}},
        {"sysfs xen with line feed",
         BARE_METAL,
         {{"sys/hypervisor/type", "xen\n"}},
         "",
         HYPERVISOR_TYPE_XEN,
         {},
         {"sysfs yielded nothing"}},
        {"sysfs xenx",
         BARE_METAL,
         {{"sys/hypervisor/type", "xenx\n"}},
         "",
         HYPERVISOR_TYPE_UNKNOWN,
         {"sysfs yielded nothing"},
         {}},
        {"sysfs product name", BARE_METAL, vmwareSysfs, "", HYPERVISOR_TYPE_VMWARE, {}, {}},
        {"sysfs system vendor",
         BARE_METAL,
         {{"sys/class/dmi/id/sys_vendor", "VMware, Inc.\n"}},
         "",
         HYPERVISOR_TYPE_VMWARE,
         {},
         {}},
        {"sysfs chassis vendor",
         BARE_METAL,
         {{"sys/class/dmi/id/chassis_vendor", "QEMU\n"}},
         "",
         HYPERVISOR_TYPE_QEMU,
         {},
         {}},
        {"ring buffer kvm behind a priority and a time stamp",
         BARE_METAL,
         {},
         "<6>[    0.000000] Linux version 6.1\n<6>[    0.000000] Hypervisor detected: KVM\n",
         HYPERVISOR_TYPE_KVM,
         {"sysfs yielded nothing"},
         {"dmesg yielded nothing"}},
        {"ring buffer unknown hypervisor, then DMI VMware",
         BARE_METAL,
         {},
         "[0.0] Hypervisor detected: bhyve\n\n[0.0] DMI: VMware, Inc. VMware7,1\n",
         HYPERVISOR_TYPE_VMWARE,
         {"Hypervisor detection: hypervisor detected, but unknown: bhyve"},
         {}},
        {"ring buffer xen version", BARE_METAL, {}, "  Xen version: 4.1\n", HYPERVISOR_TYPE_XEN, {}, {}},
        {"ring buffer hyper-v",
         BARE_METAL,
         {},
         "[1.2] Hypervisor detected: Microsoft HyperV\n",
         HYPERVISOR_TYPE_HYPERV,
         {},
         {}},
        {"ring buffer vmxnet and an unclosed stamp",
         BARE_METAL,
         {},
         "[0.5] VMware vmxnet3 virtual NIC driver\n[0.6 Hypervisor detected: KVM\n",
         HYPERVISOR_TYPE_UNKNOWN,
         {"dmesg yielded nothing"},
         {}},
        {"clock source kvm-clock",
         BARE_METAL,
         {{"sys/devices/system/clocksource/clocksource0/available_clocksource", "kvm-clock tsc acpi_pm \n"}},
         "",
         HYPERVISOR_TYPE_KVM,
         {"dmesg yielded nothing"},
         {"clocksource yielded nothing"}},
        {"nothing anywhere",
         BARE_METAL,
         {{"sys/devices/system/clocksource/clocksource0/available_clocksource", "tsc hpet\n"}},
         "",
         HYPERVISOR_TYPE_UNKNOWN,
         {allNothing[0], allNothing[1], allNothing[2], allNothing[3]},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for the row, so a file from an earlier row cannot answer for a source that
        // should be silent.
        testsupport::ScratchDirectory root("kestrova-hypervisor");
        for (const auto& file : c.files) root.write(file.first, file.second);
        HypervisorSources sources;
        sources.root = root.path();
        sources.cpuid = c.cpu;
        // Captures the row by reference, which is valid because sources ends with this pass of the
        // loop. It also keeps the machine's own kernel log out of the result.
        sources.kernelLog = [&c] { return c.kernelLog; };
        DebugFixture fixture;
        EXPECT_EQ(c.expected, detectHypervisor(&fixture.debugLog, sources).hypervisorType) << fixture.log.joined();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(fixture.log.contains(line)) << line << "\n" << fixture.log.joined();
        for (const std::string& line : c.absent)
            EXPECT_FALSE(fixture.log.contains(line)) << line << "\n" << fixture.log.joined();
        // The same detection without a log gives the same answer.
        EXPECT_EQ(c.expected, detectHypervisor(nullptr, sources).hypervisorType);
    }
}

TEST(HypervisorDetectionTest, NullRingBufferIsRefused) {
    try {
        // A null text is an error of the caller and throws, whereas an empty log, as in many rows
        // above, simply yields nothing. Catching by hand lets the test compare the message.
        parseDmesg(nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ("dmesg != NULL", e.getMessage());
    }
}

// On this machine: every source that was tried and yielded nothing left its
// line, in order, and the sources after the deciding one left none.
TEST(HypervisorDetectionTest, RealCallLogsEachSourceItTried) {
    DebugFixture fixture;
    const HYPERVISOR_TYPE type = detectHypervisor(&fixture.debugLog).hypervisorType;
    // The outcome depends on the machine, so the type is only held to the range of the enumeration
    // used here.
    EXPECT_GE(type, HYPERVISOR_TYPE_UNKNOWN);
    EXPECT_LE(type, HYPERVISOR_TYPE_QEMU);
    const char* const steps[] = {"cpuid yielded nothing", "BIOS Version: ",        "BIOS Vendor: ",
                                 "sysfs yielded nothing", "dmesg yielded nothing", "clocksource yielded nothing"};
    // Counts the leading steps whose line is present; from the first gap on, none may appear. If a
    // sysfs entry decides after both BIOS lines were logged, tried is 3 and steps 3 to 5 have to
    // be absent. A BIOS text is logged even when it decides, so that step is counted too. All 6
    // lines have to be there exactly when the type is unknown.
    size_t tried = 0;
    while (tried < 6 && fixture.log.contains(steps[tried])) ++tried;
    for (size_t i = tried; i < 6; ++i) EXPECT_FALSE(fixture.log.contains(steps[i])) << steps[i];
    EXPECT_EQ(type == HYPERVISOR_TYPE_UNKNOWN, tried == 6) << fixture.log.joined();
    std::cout << "hypervisor type " << type << " after " << tried << " silent sources\n" << fixture.log.joined();
}
