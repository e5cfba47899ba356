#include "technology/ws/filter/ResponseBodyBridge.h"

#include <climits>
#include <stdexcept>

#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/MemoryFragment.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

bool startsWithUtf32Mark(const char* bytes, std::size_t length) {
    if (bytes == nullptr || length < 4) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF);
}

}  // namespace

ResponseBodyBridge::ResponseBodyBridge(DataStreamFilterChain& chain, EndReport report)
    : chain_(chain), report_(std::move(report)) {}

bool ResponseBodyBridge::processPiece(const char* bytes, std::size_t length, bool lastPiece, std::string& output) {
    DataStreamFilter* first = chain_.getFirst();
    if (first == nullptr) throw std::runtime_error("UemSensor not initialized properly");
    MemoryFragment fragment(bytes, length, lastPiece);
    const int status = first->process(fragment);
    if (!tailDone_ && (status == DataStreamFilter::INJECTED || lastPiece)) report_(first->isInjected(), false);
    if (status == DataStreamFilter::PASS_THROUGH && !tailDone_) {
        report_(false, startsWithUtf32Mark(bytes, length));
        tailDone_ = true;
    }
    const std::string_view content = fragment.getContent();
    // A piece the chain left as it came goes as it came, without a copy
    // (every piece after the tag, say; an empty one only once the chain lets
    // the response pass). Bytes the chain held back and gave back in a piece
    // make it another.
    const bool unchanged = content.size() == length &&
                           (length == 0 || content.data() == bytes || content.compare(0, length, bytes, length) == 0);
    if (unchanged && (length > 0 || status == DataStreamFilter::PASS_THROUGH)) return false;
    if (content.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::overflow_error("Fragment size exceeded max buffer size");
    }
    output = fragment.takeContent();
    return true;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
