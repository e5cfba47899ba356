/*
 * Raises the error for an inactive encoder and writes a hashable string as a nested message in one
 * of several forms. That message is opened and closed on the stream itself, without an encoder of
 * its own, so this encoder stays active throughout.
 */
#include "protostream/ProtobufMessageEncoder.h"

#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/Preconditions.h"

namespace protostream {

namespace {
// Fields of protocols.dispatching.HashableString.
constexpr std::uint32_t HASH = 1;
constexpr std::uint32_t CCSID = 2;
constexpr std::uint32_t VALUE = 3;
constexpr std::uint32_t TRUNCATED = 4;
constexpr std::uint32_t UNAVAILABLE = 5;
}  // namespace

void ProtobufMessageEncoder::throwInactive(const char* function, const char* file, int line) {
    util::detail::throwAssertionError("isActive", function, file, line);
}

void ProtobufMessageEncoder::writeHashableString(std::uint32_t fieldNumber, const util::HashableString& value) {
    // Tested ahead of requireActive, so an empty value returns quietly whatever state the encoder
    // is in.
    if (value.getHash() == 0 && value.getCcsid() == util::ccsid::CCSID_INVALID && value.length() == 0 &&
        !value.isUnavailable()) {
        return;
    }
    requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
    // Checked before anything is written, so that a refused value leaves the stream usable.
    if (!value.isUnavailable() && value.getHash() == 0 && value.getCcsid() == util::ccsid::CCSID_INVALID) {
        util::detail::throwIllegalArgument("value.ccsid() != util::ccsid::CCSID_INVALID", __PRETTY_FUNCTION__, __FILE__,
                                           __LINE__);
    }
    stream_->openMessage();
    if (value.isUnavailable()) {
        writeBool(UNAVAILABLE, true);
    } else if (value.getHash() != 0) {
        writeFixed64(HASH, value.getHash());
    } else {
        // These read in the opposite order on the wire: truncated mark, ccsid, text. A zero-length
        // text that has a ccsid is still written.
        writeBytes(VALUE, value.data(), value.length());
        writeUInt32(CCSID, value.getCcsid());
        if (value.isTruncated()) writeBool(TRUNCATED, true);
    }
    stream_->closeMessage(fieldNumber);
}

}  // namespace protostream
