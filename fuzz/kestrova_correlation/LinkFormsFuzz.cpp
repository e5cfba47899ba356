// Received link texts and byte forms of versions 2, 3 and 4, custom and foreign
// tags and, through the dispatch in classic mode, classic tags: no crash, no
// read past the input, and every accepted link formats back to a text and
// bytes that parse into the same link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/CustomLink.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorV3Link.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"

namespace {

// Sends the same bytes through several parsers, as text and as a blob. The typed link classes come
// first, and what they accept is written out and parsed again by the same class. The general
// dispatch then runs with classic mode off and on and writes out each link it returns, and custom
// and foreign tags come last. In the typed and dispatched parts an IllegalArgumentException or a
// null link counts as a refusal; the tenant and cluster here are passed to each of those parses.
constexpr int32_t kTenant = 5;
constexpr int32_t kCluster = 4;

// Two missing tags are equal, but a missing tag and an empty one are not.
bool sameTag(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// Writes an accepted link out and reads it back with the same class. The text must come back
// character for character, and the hash and custom tag must match as well.
template <typename LinkType>
void roundTrip(const LinkType& link) {
    const std::string text = link.formatString();
    std::unique_ptr<LinkType> again(LinkType::fromString(kTenant, kCluster, text.c_str()));
    if (!again || again->getHash() != link.getHash() || again->formatString() != text ||
        !sameTag(again->getCustomTag(), link.getCustomTag())) {
        std::abort();
    }
    // Cluster 666 passes only in the text form.
    if (link.getRecord().clusterId != kCluster) return;
    // Only links of kCluster get this far. toBlob reports the size through length and hands over
    // an array that the caller frees.
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes(link.toBlob(length));
    std::unique_ptr<LinkType> fromBytes(LinkType::fromBlob(kTenant, kCluster, bytes.get(), length));
    if (!fromBytes || fromBytes->formatString() != text || !sameTag(fromBytes->getCustomTag(), link.getCustomTag())) {
        std::abort();
    }
}

// Each form has its own try block, so a refused text does not keep the bytes from being tried. The
// text ends at the first zero byte because it is passed as a C string, while the blob covers the
// whole input.
template <typename LinkType>
void parse(const std::string& text, const uint8_t* data, size_t size) {
    try {
        std::unique_ptr<LinkType> link(LinkType::fromString(kTenant, kCluster, text.c_str()));
        if (link) roundTrip(*link);
    } catch (const util::IllegalArgumentException&) {
    }
    try {
        std::unique_ptr<LinkType> link(LinkType::fromBlob(kTenant, kCluster, data, static_cast<int32_t>(size)));
        if (link) roundTrip(*link);
    } catch (const util::IllegalArgumentException&) {
    }
}

// Every form of a dispatched link is written without harm.
void writeForms(const correlation::Link* link) {
    if (link == nullptr) return;
    util::HashableString text("", 0);
    util::HashableString state("", 0);
    util::HashableString parent("", 0);
    int32_t length = 0;
    correlation::LinkSerializeRequest request;
    request.string = &text;
    request.traceState = &state;
    request.traceParent = &parent;
    request.blobLength = &length;
    try {
        if (!correlation::Link::serialize(*link, request)) std::abort();
    } catch (const util::IllegalStateException&) {
        // A classic tag of another server has no forms of its own to write.
        if (link->getVersion() != 1) std::abort();
    }
    // Stands after the try block so that the blob is taken over whether serialize returned or
    // threw.
    std::unique_ptr<uint8_t[]> owned(request.blob);
    link->describe();
    link->describeParent();
    link->describeChild();
}

// The first byte serves twice, as the custom tag type and as the start of the link text: an input
// beginning with "A" is tried with type 65. Empty input uses 0xff.
void dispatch(const std::string& text, const uint8_t* data, size_t size) {
    for (bool classic : {false, true}) {
        correlation::LinkTextInput input;
        input.link = text.c_str();
        input.customTagType = size > 0 ? data[0] : 0xff;
        try {
            std::unique_ptr<correlation::Link> link(correlation::Link::fromString(classic, kTenant, kCluster, input));
            writeForms(link.get());
        } catch (const util::IllegalArgumentException&) {
        }
        try {
            std::unique_ptr<correlation::Link> link(
                correlation::Link::fromBlob(classic, kTenant, kCluster, data, static_cast<int32_t>(size)));
            writeForms(link.get());
        } catch (const util::IllegalArgumentException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The limit also keeps the later casts of size to int32_t from overflowing.
    if (size > 4096) return 0;
    // Exactly the input's bytes in a heap block of their own, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    for (size_t i = 0; i < size; ++i) bytes[i] = data[i];
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Empty input reaches the typed parsers as a null pointer with size 0, whereas the custom and
    // foreign parsers below get a real block with length 0.
    parse<correlation::VemorLink>(text, size == 0 ? nullptr : bytes.get(), size);
    parse<correlation::VemorV3Link>(text, size == 0 ? nullptr : bytes.get(), size);

    parse<correlation::VemorV4Link>(text, size == 0 ? nullptr : bytes.get(), size);
    dispatch(text, size == 0 ? nullptr : bytes.get(), size);

    // No try block surrounds the custom and foreign parsers, so an exception from them ends the
    // run as a crash; a refusal has to be a null result.
    std::unique_ptr<correlation::CustomLink> custom(
        correlation::CustomLink::fromBlob(size > 0 ? data[0] : 0, bytes.get(), static_cast<int32_t>(size)));
    if (custom) {
        int32_t length = 0;
        std::unique_ptr<uint8_t[]> copy(custom->toBlob(length));
        // The blob must keep its length and the text must take two characters per byte, so 3 bytes
        // give 6 characters.
        if (static_cast<size_t>(length) != size || custom->formatString().size() != 2 * size) std::abort();
        custom->getTypedCustomTag();
    }
    std::unique_ptr<correlation::ForeignLink> foreignText(
        correlation::ForeignLink::fromString(text.c_str(), util::ccsid::CCSID_UTF8));
    if (foreignText) foreignText->describe();
    std::unique_ptr<correlation::ForeignLink> foreignBytes(
        correlation::ForeignLink::fromBlob(bytes.get(), static_cast<int32_t>(size)));
    // Foreign bytes follow the same two-characters-per-byte rule, while a foreign text above only
    // has to be describable.
    if (foreignBytes && foreignBytes->formatString().size() != 2 * size) std::abort();
    return 0;
}
