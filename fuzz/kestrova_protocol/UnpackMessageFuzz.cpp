// Response bodies from the server: unpacking an EnvelopeContainer, and each
// routing header's content as a ClusterRuntimeInfoResponse, in a small
// budget, with the failure diagnosis on. Everything taken must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agent/communication/MessageAllocator.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/protobuf/ErrorSlot.h"
#include "util/protobuf/ProtobufLog.h"

// One allocator serves the outer container and each inner message, so its used-byte count at the
// end covers both levels. A null from unpacking is an ordinary outcome that only skips the step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using agent::communication::MessageAllocator;
    // Static, so it is constructed on the first input and stays for later ones.
    static util::protobuf::LogHookToLog hook(nullptr);
    // A new 1 MiB allocator per input ties leftover bytes to the input that caused them.
    MessageAllocator allocator(1 << 20);
    ProtobufCMessage* container = util::protobuf::unpackMessage(&protocols__dispatching__envelope_container__descriptor,
                                                                allocator.getProtobufCAllocator(), size, data);
    if (container != nullptr) {
        auto* envelopes = reinterpret_cast<Protocols__Dispatching__EnvelopeContainer*>(container);
        for (std::size_t e = 0; e < envelopes->n_envelope; ++e) {
            const Protocols__Dispatching__TenantEnvelope* envelope = envelopes->envelope[e];
            for (std::size_t m = 0; m < envelope->n_message; ++m) {
                // Refers into the container's memory, so the container must outlive this use.
                const ProtobufCBinaryData& content = envelope->message[m]->messagecontent;
                ProtobufCMessage* inner = util::protobuf::unpackMessage(
                    &protocols__messages__shared__cluster_runtime_info_response__descriptor,
                    allocator.getProtobufCAllocator(), content.len, content.data);
                if (inner != nullptr) {
                    protobuf_c_message_free_unpacked(inner, allocator.getProtobufCAllocator());
                }
            }
        }
        // Freed only after the loops, which still read the envelopes, and through the allocator
        // that supplied it.
        protobuf_c_message_free_unpacked(container, allocator.getProtobufCAllocator());
    }
    util::protobuf::ErrorSlot error;
    util::protobuf::takeError(error);
    // Also reached after a failed unpack, so memory kept from a half-read message aborts too.
    if (allocator.getUsedBytes() != 0) {
        std::abort();
    }
    return 0;
}
