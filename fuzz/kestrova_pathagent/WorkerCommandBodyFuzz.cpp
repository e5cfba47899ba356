// The companion's decoders of the worker commands on any body of any length:
// the first input byte picks the command (add method, put string, sub-path,
// instrumented method), the rest is the body, held in a buffer of exactly its
// length so that any read beyond it is caught. A body is either refused with
// MalformedCommandException or decoded; a decoded method, string or sub-path
// encodes back into the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>

#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/CmdAddMethod.h"
#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"
#include "agent/multiprocess/CmdSendSubPath.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/MalformedCommandException.h"

namespace {

using namespace agent::multiprocess;

class CapturingSender : public IWorkerEventSender {
public:
    std::vector<apr_byte_t>& startCommand(std::int32_t) override {
        buffer.clear();
        return buffer;
    }
    bool flush() override { return true; }
    std::vector<apr_byte_t> buffer;
};

void expectSame(const std::vector<apr_byte_t>& encoded, const std::vector<apr_byte_t>& body) {
    if (encoded != body) std::abort();
}

void putString(const std::vector<apr_byte_t>& body) {
    if (body.size() < 12) return;
    std::uint64_t hash;
    std::memcpy(&hash, body.data(), 8);
    std::uint32_t length;
    std::memcpy(&length, body.data() + 8, 4);
    if (body.size() != 14 + static_cast<std::size_t>(length)) return;
    std::uint16_t ccsid;
    std::memcpy(&ccsid, body.data() + 12 + length, 2);
    CmdPutString::Event event(nullptr, hash,
                              std::make_shared<const util::HashableString>(
                                  std::string(reinterpret_cast<const char*>(body.data()) + 12, length), ccsid));
    CapturingSender sender;
    if (!event.send(&sender)) std::abort();
    expectSame(sender.buffer, body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<apr_byte_t> body(data + 1, data + size);
    CapturingSender sender;
    try {
        switch (data[0] % 4) {
            case 0: {
                CmdAddMethod::Event event(nullptr, boost::make_shared<CompanionMethodDescriptor>(
                                                       CmdAddMethod::decode(body.data(), body.size())));
                if (!event.send(&sender)) std::abort();
                // The flags travel as 0 or 1; other bytes read as true.
                std::vector<apr_byte_t> normal = body;
                for (std::size_t at = 8; at < 11; ++at) normal[at] = normal[at] != 0 ? 1 : 0;
                expectSame(sender.buffer, normal);
                break;
            }
            case 1:
                putString(body);
                break;
            case 2: {
                const CmdSendSubPath::Decoded decoded = CmdSendSubPath::decode(body.data(), body.size());
                agent::communication::MessageAllocator allocator(1 << 24);
                auto* copy = static_cast<std::uint8_t*>(allocator.alloc(decoded.size));
                if (decoded.size != 0 && copy == nullptr) return 0;
                if (decoded.size != 0) std::memcpy(copy, decoded.message, decoded.size);
                CmdSendSubPath::Event event(decoded.sendContext, copy, decoded.size, decoded.tagId, decoded.seqNo,
                                            &allocator);
                if (!event.send(&sender)) std::abort();
                if (decoded.size != 0) expectSame(sender.buffer, body);
                break;
            }
            default: {
                const CmdRegisterInstrumentedMethod::Decoded decoded =
                    CmdRegisterInstrumentedMethod::decode(body.data(), body.size());
                std::size_t bytes = 12;
                for (const std::string& name : decoded.sensorNames) bytes += 4 + name.size();
                if (bytes > body.size()) std::abort();
                break;
            }
        }
    } catch (const MalformedCommandException&) {
        // refused whole
    }
    return 0;
}
