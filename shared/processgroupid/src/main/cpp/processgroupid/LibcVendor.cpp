/*
 * Finds both answers through dl_iterate_phdr, where a nonzero return from a callback ends the walk
 * and becomes its result. libc_detectVendor passes its own cache as the walk's data, so
 * libc_matchLoader writes the answer straight into it; a second walk, for logging only, follows
 * when nothing matched. libc_isAgentProcLoaded needs no such data, because the walk's result is
 * the answer.
 */
#include "processgroupid/LibcVendor.h"

#include <link.h>

#include <cstring>

#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

struct LoaderText {
    int32_t flavour;
    const char* text;
};

// In the order they are tested: the first text found in a name decides.
const LoaderText LOADER_TEXTS[] = {
    {LIBC_VENDOR_GLIBC_X86, "/lib/ld-linux.so.2"},
    {LIBC_VENDOR_GLIBC_X86, "/usr/lib/ld-linux.so.2"},
    {LIBC_VENDOR_GLIBC_X86_64, "/lib64/ld-linux-x86-64.so.2"},
    {LIBC_VENDOR_GLIBC_X86_64, "/usr/lib/ld-linux-x86-64.so.2"},
    {LIBC_VENDOR_MUSL, "/lib/ld-musl-x86_64.so.1"},
    {LIBC_VENDOR_UCLIBC, "/lib/ld-uClibc.so.0"},
    {LIBC_VENDOR_UCLIBC_64, "/lib/ld64-uClibc.so.0"},
};

const char* const AGENT_PROC_NAME = "kestrovaproc";

// Atomics: two threads asking first may both walk, and both store the same answer.
std::atomic<int32_t> flavourCache{LIBC_VENDOR_UNKNOWN};
// -1 until computed, then 0 or 1.
std::atomic<int> agentProcCache{-1};

// Null also for an empty name, which the main program can have in this walk, so callers test one
// condition.
const char* moduleName(const struct dl_phdr_info* info) {
    if (info == nullptr || info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return nullptr;
    return info->dlpi_name;
}

}  // namespace

int libc_matchLoader(struct dl_phdr_info* info, size_t, void* cache) {
    const char* name = moduleName(info);
    if (name == nullptr) return 0;
    processgroupid_log(PGI_LOG_DEBUG, "Libc vendor detection: Checking %s", name);
    for (const LoaderText& loader : LOADER_TEXTS) {
        // A text may match anywhere in the name: "/usr/lib64/ld-linux-x86-64.so.2" contains the
        // third row's text.
        if (std::strstr(name, loader.text) == nullptr) continue;
        static_cast<std::atomic<int32_t>*>(cache)->store(loader.flavour);
        return 1;
    }
    return 0;
}

int libc_logSeenModule(struct dl_phdr_info* info, size_t, void*) {
    const char* name = moduleName(info);
    if (name != nullptr) processgroupid_log(PGI_LOG_WARNING, "Libc vendor detection: %s seen", name);
    return 0;
}

int libc_matchAgentProc(struct dl_phdr_info* info, size_t, void*) {
    const char* name = moduleName(info);
    return name != nullptr && std::strstr(name, AGENT_PROC_NAME) != nullptr ? 1 : 0;
}

int32_t libc_detectVendor() {
    int32_t flavour = flavourCache.load();
    if (flavour != LIBC_VENDOR_UNKNOWN) return flavour;
    dl_iterate_phdr(&libc_matchLoader, &flavourCache);
    flavour = flavourCache.load();
    if (flavour != LIBC_VENDOR_UNKNOWN) return flavour;
    dl_iterate_phdr(&libc_logSeenModule, nullptr);
    processgroupid_log(PGI_LOG_WARNING, "Failed to detect libc vendor. Defaulting to glibc");
    // The default is cached too, so the walks and warnings are not repeated on each later call.
    flavourCache.store(LIBC_VENDOR_GLIBC_X86_64);
    return LIBC_VENDOR_GLIBC_X86_64;
}

bool libc_isAgentProcLoaded() {
    int cached = agentProcCache.load();
    if (cached >= 0) return cached != 0;
    const bool loaded = dl_iterate_phdr(&libc_matchAgentProc, nullptr) != 0;
    // A negative answer is kept as well; a module loaded after the first call does not change it.
    agentProcCache.store(loaded ? 1 : 0);
    return loaded;
}

}  // namespace processgroupid
