// A statically linked program (no dynamic loader) that prints its named
// modules ("module=<name>"), the library's log lines ("log:<level>:<text>")
// and the C-library flavour of two calls ("vendor=<n>").
#include <link.h>

#include <cstdio>

#include "processgroupid/LibcVendor.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace {

void printLine(int level, const char* text, void*) { std::printf("log:%d:%s\n", level, text); }

int printModule(struct dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') std::printf("module=%s\n", info->dlpi_name);
    return 0;
}

}  // namespace

int main() {
    dl_iterate_phdr(&printModule, nullptr);
    processgroupid::processgroupid_setLogCallbacks(nullptr, &printLine, nullptr);
    std::printf("vendor=%d\n", processgroupid::libc_detectVendor());
    std::printf("vendor=%d\n", processgroupid::libc_detectVendor());
    return 0;
}
