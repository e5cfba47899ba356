// Drives a request's filter chain one response-body piece at a time, as the
// Node.js bridge receives the Buffers the application writes: each piece
// goes through the chain in a memory fragment, the end of the injection work
// is reported once the chain is done with the response, and the answer is
// the bytes to send in place of the piece. One per request; its thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace technology {
namespace ws {
namespace filter {

class DataStreamFilterChain;

class ResponseBodyBridge {
public:
    // Told (injected, the piece starts with a UTF-32 byte-order mark).
    typedef std::function<void(bool, bool)> EndReport;

    // Neither is owned; the chain must outlive the bridge.
    ResponseBodyBridge(DataStreamFilterChain& chain, EndReport report);

    // True with the bytes to send in output; false when the piece goes as it
    // came. Throws std::runtime_error "UemSensor not initialized properly"
    // for an empty chain and std::overflow_error "Fragment size exceeded max
    // buffer size" for an answer of 2 GiB or more.
    bool processPiece(const char* bytes, std::size_t length, bool lastPiece, std::string& output);

    // The chain gave the response up and said so.
    bool isTailDone() const { return tailDone_; }

private:
    DataStreamFilterChain& chain_;
    EndReport report_;
    bool tailDone_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
