// A whole webserver configuration read from arbitrary shared-memory bytes, as
// another process of the cluster would: only the buffer's own failures may
// come out, no single allocation may be sized by a length or count that the
// bytes cannot hold, the process's address space stays bounded, and what was
// read writes itself and reads back to the same bytes.
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../support/AllocationLimit.h"
#include "SyncedBytes.h"
#include "agent/communication/ByteBuffer.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

using agent::communication::ByteBuffer;
using technology::ws::config::WebserverConfiguration;

// Room beyond what the process has mapped at start-up.
constexpr unsigned long long ADDRESS_SPACE_HEADROOM = 2ULL << 30;

// VmSize in bytes; 0 when unreadable.
unsigned long long mappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmSize:", 7) == 0) {
            kilobytes = std::strtoull(line + 7, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kilobytes * 1024;
}

using bufferfuzz::written;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The sanitizers reserve their shadow before this runs, so the limit is
    // what is mapped now plus a fixed room for the inputs.
    const unsigned long long mapped = mappedBytes();
    if (mapped != 0) {
        const rlimit limit{mapped + ADDRESS_SPACE_HEADROOM, mapped + ADDRESS_SPACE_HEADROOM};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit(RLIMIT_AS)");
    }
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    WebserverConfiguration config;
    // Each element read takes bytes: what a list holds is proportional to
    // them; only an unchecked length could ask for more at once.
    bool read = false;
    try {
        const fuzzsupport::AllocationLimit limit(64 * size + (1u << 20));
        ByteBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        config.syncFromBuffer(buffer);
        read = true;
    } catch (const ByteBuffer::Failure&) {
    }
    if (!read) return 0;
    const std::vector<unsigned char> first = written(config, 4 * size + 65536);
    if (first.empty()) std::abort();
    WebserverConfiguration again;
    std::vector<unsigned char> copy = first;
    ByteBuffer buffer(copy.data(), static_cast<std::uint32_t>(copy.size()));
    again.syncFromBuffer(buffer);
    if (buffer.getPosition() != first.size() || written(again, first.size()) != first) std::abort();
    return 0;
}
