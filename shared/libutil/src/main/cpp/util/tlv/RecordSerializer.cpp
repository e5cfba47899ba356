/*
 * Tracks one record inside a string that may already hold other text: beginRecord reserves the
 * checksum field, appendToRecord grows the payload behind it, computeChecksum covers that payload,
 * and endRecord lets go of the string.
 */
#include "util/tlv/RecordSerializer.h"

#include "util/checksum/PrependBinary.h"

namespace util {
namespace tlv {

void RecordSerializer::beginRecord(std::string& out, size_t checksumWidth, char fill) {
    output_ = &out;
    // An index rather than a pointer, since the string may move as it grows.
    checksumIndex_ = out.size();
    checksumWidth_ = checksumWidth;
    out.append(checksumWidth, fill);
}

char* RecordSerializer::appendToRecord(size_t size) {
    const size_t start = output_->size();
    output_->resize(start + size);
    return &(*output_)[start];
}

uint16_t RecordSerializer::computeChecksum() const {
    const size_t payload = checksumIndex_ + checksumWidth_;
    return checksum::PrependBinary::compute(output_->data() + payload, output_->size() - payload);
}

void RecordSerializer::endRecord() {
    output_ = nullptr;
    checksumIndex_ = 0;
    checksumWidth_ = 0;
}

}  // namespace tlv
}  // namespace util
