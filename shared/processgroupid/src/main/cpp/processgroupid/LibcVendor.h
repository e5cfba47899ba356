// Which C library the process runs on (by the dynamic loader it has loaded)
// and whether the process-injection library is loaded. Each answer is found
// by one walk over the loaded modules and then cached for the process's
// lifetime; any thread may ask. Lines go through the library's log sink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct dl_phdr_info;

namespace processgroupid {

enum LibcVendor : int32_t {
    LIBC_VENDOR_UNKNOWN = 0,  // not detected yet; never an answer
    LIBC_VENDOR_GLIBC_X86 = 1,
    LIBC_VENDOR_GLIBC_X86_64 = 2,
    LIBC_VENDOR_MUSL = 3,
    LIBC_VENDOR_UCLIBC = 4,
    LIBC_VENDOR_UCLIBC_64 = 5,
};

// The flavour, 1 to 5; 2 (glibc, 64-bit) when no known loader is loaded.
int32_t libc_detectVendor();
// True when a loaded module's file name contains "kestrovaproc".
bool libc_isAgentProcLoaded();

// The callbacks of the module walks (dl_iterate_phdr), open for tests.
// flavourCache: a std::atomic<int32_t>, given the flavour of the first loader
// text the module's name contains; then 1 ends the walk.
int libc_matchLoader(struct dl_phdr_info* info, size_t size, void* flavourCache);
// Logs "Libc vendor detection: %s seen" for a named module; always 0.
int libc_logSeenModule(struct dl_phdr_info* info, size_t size, void* unused);
// 1 for a module whose name contains "kestrovaproc", else 0.
int libc_matchAgentProc(struct dl_phdr_info* info, size_t size, void* unused);

}  // namespace processgroupid
