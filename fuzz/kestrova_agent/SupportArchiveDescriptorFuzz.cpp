// Reads arbitrary bytes as the support archive descriptor of a server
// request, as the support archive upload unpacks it, and computes its time
// window and the widening by a clock difference from the same bytes: no
// overflow, and a window that was accepted never ends before it starts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "agent/communication/AutoPointer.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/module/detail/Upload.h"
#include "protocols/messages/filetransfer.pb-c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static agent::communication::MessageAllocator allocator(1 << 20);
    std::int64_t clocks[2] = {0, 0};
    if (size >= sizeof clocks) {
        std::memcpy(clocks, data, sizeof clocks);
        data += sizeof clocks;
        size -= sizeof clocks;
    }
    Protocols__Messages__SupportArchiveDescriptor* descriptor =
        protocols__messages__support_archive_descriptor__unpack(allocator.getProtobufCAllocator(), size, data);
    if (descriptor == nullptr) return 0;
    agent::communication::AutoPointer holder(allocator, descriptor, agent::communication::AutoPointer::Kind::MESSAGE);
    std::int64_t from = 0;
    std::int64_t to = 0;
    try {
        agent::module::detail::Upload::computeWindow(descriptor->timestampfrom, descriptor->has_timestampto,
                                                     descriptor->timestampto, clocks[0], from, to);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (from > to) __builtin_trap();
    agent::module::detail::Upload::widenWindow(clocks[0], clocks[1], from, to);
    if (from > to) __builtin_trap();
    return 0;
}
