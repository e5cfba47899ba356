// Classic-format tags (text and bytes), W3C Trace Context header pairs and
// URL sampling keys from outside input: no crash, no read past the input;
// every accepted classic tag formats back to a text and bytes that parse into
// the same tag, and trace-context values written back stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/OrdwinLink.h"
#include "correlation/linking/TraceContextLink.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"

namespace {

constexpr int32_t kServer = 1;

void roundTrip(const correlation::OrdwinLink& link) {
    if (link.isCrossServer()) return;
    util::HashableString text;
    link.toString(text);
    std::unique_ptr<correlation::OrdwinLink> again(correlation::OrdwinLink::fromString(kServer, text.text().c_str()));
    if (!again || again->getHash() != link.getHash()) std::abort();
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes(link.toBlob(length));
    std::unique_ptr<correlation::OrdwinLink> fromBytes(correlation::OrdwinLink::fromBlob(kServer, bytes.get(), length));
    if (!fromBytes || fromBytes->formatString() != link.formatString()) std::abort();
}

void classic(const std::string& text, const uint8_t* data, size_t size) {
    try {
        std::unique_ptr<correlation::OrdwinLink> link(correlation::OrdwinLink::fromString(kServer, text.c_str()));
        if (link) roundTrip(*link);
    } catch (const util::IllegalArgumentException&) {
    }
    try {
        std::unique_ptr<correlation::OrdwinLink> link(
            correlation::OrdwinLink::fromBlob(kServer, data, static_cast<int32_t>(size)));
        if (link) roundTrip(*link);
    } catch (const util::IllegalArgumentException&) {
    }
}

// The input up to its first newline is the traceparent, the rest the tracestate.
void traceContext(const std::string& text) {
    const size_t split = text.find('\n');
    const std::string traceParent = text.substr(0, split);
    const std::string traceState = split == std::string::npos ? std::string() : text.substr(split + 1);
    correlation::LinkTextInput input;
    input.traceParent = traceParent.c_str();
    input.traceState = traceState.c_str();
    input.isTraceContext = true;
    std::unique_ptr<correlation::TraceContextLink> link;
    try {
        link = correlation::Link::fromTraceContext(5, 4, input);
    } catch (const util::IllegalArgumentException&) {
        return;
    }
    if (link->getTraceState().size() > correlation::TraceContextLink::MAXIMUM_TRACE_STATE_LENGTH) std::abort();
    std::unique_ptr<correlation::TraceContextLink> outgoing(
        correlation::TraceContextLink::createOutgoing("00f067aa0ba902b7", link.get(), nullptr));
    util::HashableString parent;
    outgoing->toTraceParent(parent);
    if (!parent.text().empty() && !correlation::TraceContextLink::isValidTraceParent(parent.text())) std::abort();
    util::HashableString state;
    link->toTraceState(state);
    for (char c : state.text()) {
        if (c < 0x20 || c > 0x7e) std::abort();
    }
    link->describe();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // Exactly the input's bytes in a heap block of their own, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    for (size_t i = 0; i < size; ++i) bytes[i] = data[i];
    const std::string text(reinterpret_cast<const char*>(data), size);

    classic(text, size == 0 ? nullptr : bytes.get(), size);
    traceContext(text);
    static const correlation::UrlSamplingKeys keys;
    for (int32_t level : {0, 1, 2}) {
        if (keys.computeUrlKey(text, size > 0 && data[0] == 'P' ? "POST" : "GET", level) == 0 && !text.empty()) {
            std::abort();
        }
    }
    return 0;
}
