/*
 * Answers questions about the machine, the system and the user from uname, sysconf, CPUID, the
 * password and utmp databases, and files below /sys and /etc. Failure shows in different ways: the
 * functions that fill a buffer write a fixed word, several string functions return an empty or
 * substitute text, cpuid returns false, and the host name, the OS bits and the distribution throw.
 */
#include "util/platform.h"

#include <cpuid.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <vector>

#include <apr_network_io.h>
#include <apr_strings.h>
#include <apr_time.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim_all.hpp>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/BaseException.h"
#include "util/FormatString.h"
#include "util/ThrowWithLocation.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace util {
namespace platform {

namespace {

const char* const UNKNOWN = "Unknown";

// A longer text is cut to fit and still terminated; without a buffer nothing is written.
void copyText(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) return;
    apr_cpystrn(buffer, text, size);
}

template <class Field>
void copyUnameField(char* buffer, size_t size, Field field) {
    // The field callbacks return a pointer into this local, so the copy is made before it goes out
    // of scope.
    struct utsname names {};
    copyText(buffer, size, uname(&names) == 0 ? field(names) : UNKNOWN);
}

std::string readDmi(const std::string& root, const char* name) {
    const std::string path = root + "/sys/class/dmi/id/" + name;
    char line[1024];
    if (!readFirstLine(path.c_str(), line, sizeof line)) return std::string();
    // trims returns a pointer into the local array; the conversion to a string copies the text
    // before the array ends.
    return trims(line);
}

// The first line of a release file without its line end, which would
// otherwise survive the final trim and end up in the reported text.
bool readReleaseLine(const std::string& path, std::string& line) {
    char buffer[256];
    if (!readFirstLine(path.c_str(), buffer, sizeof buffer)) return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
}

bool exists(const std::string& path) {
    struct stat status {};
    // Any stat error counts as absent, a denied path included.
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

void getMachine(char* buffer, size_t size) {
    copyUnameField(buffer, size, [](const struct utsname& names) { return names.machine; });
}

void getSystemName(char* buffer, size_t size) {
    copyUnameField(buffer, size, [](const struct utsname& names) { return names.sysname; });
}

void getKernelRelease(char* buffer, size_t size) {
    copyUnameField(buffer, size, [](const struct utsname& names) { return names.release; });
}

void getPhysicalMemoryText(char* buffer, size_t size) {
    // sysconf answers -1 for an unknown value; otherwise the product is the size in bytes, so
    // 2097152 pages of 4096 give 8589934592.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize < 0) {
        copyText(buffer, size, UNKNOWN);
        return;
    }
    copyText(buffer, size, format("%ld", pages * pageSize).c_str());
}

int32_t getOsType() { return 2; }

int32_t getArchitecture() { return 1; }

bool cpuid(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    uint32_t highest = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
    // The top bit picks the basic or the extended range, and the first leaf of each range reports
    // its highest leaf: for 0x80000004 the query is 0x80000000, for 7 it is 0. A leaf beyond the
    // answer returns false with the outputs untouched.
    __cpuid(leaf & 0x80000000u, highest, b, c, d);
    if (highest == 0 || highest < leaf) return false;
    __cpuid(leaf, eax, ebx, ecx, edx);
    return true;
}

void cpuidDirect(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    // Asks for subleaf 0 and skips the range check of cpuid, so the caller must know that the leaf
    // exists.
    __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
}

std::string getBiosVendor(const std::string& root) { return readDmi(root, "bios_vendor"); }
std::string getBiosVersion(const std::string& root) { return readDmi(root, "bios_version"); }
std::string getProductVersion(const std::string& root) { return readDmi(root, "product_version"); }
std::string getSystemVendor(const std::string& root) { return readDmi(root, "sys_vendor"); }
std::string getProductName(const std::string& root) { return readDmi(root, "product_name"); }

std::string getTimeZoneOffset() {
    // APR converts with the reentrant localtime_r.
    apr_time_exp_t local{};
    long offset = 0;
    if (apr_time_exp_lt(&local, 0) == APR_SUCCESS) offset = local.tm_gmtoff;
    // The sign is taken off first so that both parts come out positive: -12600 seconds give 3
    // hours and 30 minutes, printed as UTC-0330.
    const long absolute = offset < 0 ? -offset : offset;
    return format("UTC%c%02i%02i", offset < 0 ? '-' : '+', static_cast<int>(absolute / 3600),
                  static_cast<int>((absolute / 60) % 60));
}

std::string getUserName() {
    const uid_t user = geteuid();
    long initial = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(initial > 0 ? static_cast<size_t>(initial) : 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        // A larger buffer helps only against ERANGE; 1 MiB bounds the growth.
        if (error != ERANGE || buffer.size() >= (1u << 20)) break;
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_name != nullptr) return found->pw_name;
    // An account without a password entry is named by its numeric id.
    return format("%lu", static_cast<unsigned long>(user));
}

std::string getSystemStartupTime() {
    std::string text = "unknown";
    struct utmp record {};
    struct utmp* entry = nullptr;
    // setutent, getutent_r and endutent share one position in the utmp file for the whole process,
    // so the scan rewinds first.
    setutent();
    while (getutent_r(&record, &entry) == 0 && entry != nullptr) {
        // ut_user need not be terminated, so the comparison is bounded by the field.
        if (std::strncmp(entry->ut_user, "runlevel", sizeof entry->ut_user) == 0) {
            const apr_time_t time = static_cast<apr_time_t>(entry->ut_tv.tv_sec) * 1000000 + entry->ut_tv.tv_usec;
            text = formatUtcTime(time, 0, true);
            break;
        }
    }
    endutent();
    return text;
}

std::string getPlatformName() { return format("%s-%s-%d", "linux", "x86", 64); }

std::string getHostName() {
    char name[256] = {};
    apr_status_t status;
    {
        AprPool pool;
        status = apr_gethostname(name, sizeof name, pool.get());
    }
    AprException::check(status);
    return name;
}

uint8_t getOsBitsOfMachine(const std::string& machine) {
    // Only these exact names count as 64 bits; i686 gives 32, and so does any name not listed.
    return machine == "x86_64" || machine == "ppc64" || machine == "ppc64le" ? 64 : 32;
}

uint8_t getOsBits() {
    struct utsname names {};
    if (uname(&names) != 0) KESTROVA_THROW(BaseException, "cannot get OS bitness");
    return getOsBitsOfMachine(names.machine);
}

namespace detail {

std::string readOsRelease(std::istream& in) {
    std::string name;
    std::string version;
    bool sawName = false;
    bool sawVersion = false;
    const auto quotes = boost::algorithm::is_any_of("\"");
    // Reading stops once both keys were seen, in either order; NAME="Foo" and VERSION="1.2" give
    // Foo 1.2.
    for (std::string line; !(sawName && sawVersion) && std::getline(in, line);) {
        std::string* target = nullptr;
        size_t keyLength = 0;
        // Matched from the start of the line with the equals sign, so PRETTY_NAME= and VERSION_ID=
        // do not count.
        if (line.compare(0, 5, "NAME=") == 0) {
            target = &name;
            keyLength = 5;
            sawName = true;
        } else if (line.compare(0, 8, "VERSION=") == 0) {
            target = &version;
            keyLength = 8;
            sawVersion = true;
        } else {
            continue;
        }
        std::string value = line.substr(keyLength);
        boost::algorithm::trim_all_if(value, quotes);
        *target += value;
    }
    return name + " " + version;
}

std::string trimDistribution(const std::string& text) {
    std::string trimmed = text;
    // Besides the ends, runs of these characters inside the text shrink to one.
    boost::algorithm::trim_all_if(trimmed, boost::algorithm::is_any_of(" \t\""));
    return trimmed;
}

}  // namespace detail

std::string getOsDistribution(const std::string& root) {
    std::string text;
    const std::string osRelease = root + "/etc/os-release";
    const std::string debianVersion = root + "/etc/debian_version";
    // The first source that exists decides: an os-release that cannot be opened throws and does
    // not fall through to the others.
    if (exists(osRelease)) {
        std::ifstream in(osRelease);
        if (!in) KESTROVA_THROW(BaseException, "unable to read /etc/os-release");
        text = detail::readOsRelease(in);
    } else if (exists(debianVersion)) {
        std::string line;
        if (!readReleaseLine(debianVersion, line)) KESTROVA_THROW(BaseException, "unable to read /etc/debian_version");
        text = "Debian " + line;
    } else {
        static const char* const RELEASE_FILES[] = {"/etc/system-release", "/etc/redhat-release", "/etc/centos-release",
                                                    "/etc/SuSE-release",   "/etc/arch-release",   "/etc/gentoo-release",
                                                    "/etc/fedora-release"};
        for (const char* file : RELEASE_FILES) {
            const std::string path = root + file;
            // Here an unreadable file is passed over and the next is tried.
            if (exists(path) && readReleaseLine(path, text)) break;
        }
    }
    if (text.empty()) KESTROVA_THROW(BaseException, "unable to get os distribution info");
    return detail::trimDistribution(text);
}

std::string format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The variadic list carries no types, so each argument must match its conversion; getUserName
    // casts the uid to unsigned long to suit %lu.
    std::string text = formatStringV(format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace platform
}  // namespace util
