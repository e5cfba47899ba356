// The browser agent pieces of the webserver configuration read from arbitrary
// shared-memory bytes, and every piece of every version decoded for serving:
// only the buffer's own failures come out of the reading, and what the pieces
// of one version decode to together stays within the content bounds of what
// their bytes hold, with no allocation above the largest content. What was
// read writes itself and reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/AllocationLimit.h"
#include "SyncedBytes.h"
#include "agent/JSAgentPieceSource.h"
#include "agent/communication/ByteBuffer.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "uem/MapPieceSource.h"

namespace {

using agent::JSAgentContentBounds;
using agent::communication::ByteBuffer;
using technology::ws::config::JsAgentFeatureMap;
using technology::ws::config::JsAgentFeatureMapAttribute;
using technology::ws::config::JsAgentPieceMap;
using technology::ws::config::JsAgentVariant;

// The bytes that stand for a piece in the map.
std::uint64_t storedBytes(const JsAgentPieceMap& pieces) {
    std::uint64_t total = 0;
    for (const auto& piece : pieces) total += piece.second.gzipped.size() + piece.second.plain.size();
    return total;
}

// Every piece of one version as serving asks for them: the core and each
// module, normal and debug; a second ask gives the same text.
void checkDecoding(const JsAgentFeatureMap& features) {
    uem::MapPieceSource source(features, nullptr);
    std::uint64_t decoded = 0;
    for (bool debug : {false, true}) {
        const std::string& core = source.getCore(debug);
        if (&source.getCore(debug) != &core) std::abort();
        decoded += core.size();
        for (char id : source.getModuleIds()) decoded += source.getModule(id, debug).size();
    }
    const JsAgentPieceMap* maps[] = {&features.mini, &features.debug};
    for (const JsAgentPieceMap* pieces : maps) {
        for (const auto& piece : *pieces) {
            if (piece.first.size() > 1) continue;
            const std::string& text = piece.first.empty() ? source.getCore(pieces == maps[1])
                                                          : source.getModule(piece.first[0], pieces == maps[1]);
            // A plain piece is served as it is or not at all.
            if (piece.second.kind == JsAgentVariant::PLAIN && !text.empty() && text != piece.second.plain) {
                std::abort();
            }
        }
    }
    const std::uint64_t stored = storedBytes(features.mini) + storedBytes(features.debug);
    if (decoded > JSAgentContentBounds::largestContent(stored)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    JsAgentFeatureMapAttribute pieces;
    // Lengths and counts are checked against the bytes that hold them; only
    // decoding may take more, up to the largest content of one version.
    const fuzzsupport::AllocationLimit limit(64 * size + (1u << 20) + JSAgentContentBounds::MAX_TOTAL_CONTENT_SIZE);
    try {
        ByteBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        pieces.syncFromBuffer(buffer);
    } catch (const ByteBuffer::Failure&) {
        return 0;
    }
    for (const auto& version : pieces.get()) checkDecoding(version.second);

    const std::vector<unsigned char> first = bufferfuzz::written(pieces, 2 * size + 64);
    if (first.empty()) std::abort();
    JsAgentFeatureMapAttribute again;
    std::vector<unsigned char> copy = first;
    ByteBuffer buffer(copy.data(), static_cast<std::uint32_t>(copy.size()));
    again.syncFromBuffer(buffer);
    if (buffer.getPosition() != first.size() || bufferfuzz::written(again, first.size()) != first) std::abort();
    return 0;
}
