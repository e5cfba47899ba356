/*
 * Narrows a UTF-16 body to one byte per code unit for the next filter and maps that filter's edits
 * back. process lays the wrapper itself around the piece, so the next filter's read, injection and
 * marker calls arrive here and go on to inner_. read fills buffer_ from the inner fragment and
 * pairs the bytes through assemble, whose first pair settles decided_, converting_ and bigEndian_
 * for the rest of the body. A read that delivers code units also sets narrowBase_, on which the
 * positions of a following injectFragment or setMarker rest.
 */
#include "technology/ws/filter/Utf16FilterWrapper.h"

#include <algorithm>
#include <cstring>

#include "technology/ws/filter/UnexpectedCall.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

const char className[] = "Utf16FilterWrapper";

// Clears the inner fragment when the call returns or throws.
class InnerScope {
public:
    // The slot is the wrapper's own inner_ pointer, held by reference, so that calls made between
    // pieces find null and not a fragment of an earlier piece.
    InnerScope(DataFragment*& slot, DataFragment& fragment) : slot_(slot) { slot_ = &fragment; }
    ~InnerScope() { slot_ = nullptr; }
    InnerScope(const InnerScope&) = delete;
    InnerScope& operator=(const InnerScope&) = delete;

private:
    DataFragment*& slot_;
};

void appendUnit(std::string& out, uint32_t unit, bool bigEndian) {
    const char high = static_cast<char>((unit >> 8) & 0xFF);
    const char low = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
        out.push_back(high);
        out.push_back(low);
    } else {
        out.push_back(low);
        out.push_back(high);
    }
}

// The code point of a UTF-8 sequence at text[i], and its length; 0 when the
// bytes there are not a valid, shortest-form sequence.
size_t decodeUtf8(const std::string& text, size_t i, uint32_t& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates are
    // refused too, as they are no characters of their own.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Even a declared body starts undecided, because its first pair may be a mark that tells the byte
// order.
Utf16FilterWrapper::Utf16FilterWrapper(util::Log* log, bool declaredUtf16) : log_(log), converting_(declaredUtf16) {}

std::string Utf16FilterWrapper::toUtf16(const std::string& utf8, bool bigEndian) {
    std::string out;
    // Two bytes out for each byte in is the most that can arise (a single byte gives one unit,
    // four bytes give two), so the text does not grow again.
    out.reserve(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t codePoint = 0;
        size_t length = decodeUtf8(utf8, i, codePoint);
        if (length == 0) {
            codePoint = static_cast<unsigned char>(utf8[i]);
            // Only the one bad byte is stepped over; decoding tries again at the byte after it.
            length = 1;
        }
        if (codePoint >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits
            // 0x200 give 0xDE00.
            codePoint -= 0x10000;
            appendUnit(out, 0xD800 + (codePoint >> 10), bigEndian);
            appendUnit(out, 0xDC00 + (codePoint & 0x3FF), bigEndian);
        } else {
            appendUnit(out, codePoint, bigEndian);
        }
        i += length;
    }
    return out;
}

int Utf16FilterWrapper::process(DataFragment& fragment) {
    if (next_ == nullptr) return PASS_THROUGH;
    // Once the body is known not to be UTF-16, later pieces go straight to the next filter and the
    // wrapper drops out of the path.
    if (!converting_ && decided_) return next_->process(fragment);
    InnerScope scope(inner_, fragment);
    return next_->process(*this);
}

// After a byte-order mark the first code unit begins at byte 2, so position 5 of that read becomes
// 2 + 10 = 12.
int64_t Utf16FilterWrapper::innerPosition(int64_t pos) const { return narrowBase_ + 2 * pos; }

void Utf16FilterWrapper::injectFragment(int64_t pos, const std::string& text) {
    if (inner_ == nullptr) return;
    if (converting_) {
        inner_->injectFragment(innerPosition(pos), toUtf16(text, bigEndian_));
    } else {
        inner_->injectFragment(pos, text);
    }
}

// Takes no action on the body: the call is only logged, as in truncate.
void Utf16FilterWrapper::injectRelativeFragment(int64_t, const std::string&) {
    logUnexpectedCall(log_, className, "injectRelativeFragment");
}

void Utf16FilterWrapper::setMarker(int64_t pos, const std::string& text) {
    if (inner_ == nullptr) return;
    if (converting_) {
        inner_->setMarker(innerPosition(pos), toUtf16(text, bigEndian_));
    } else {
        inner_->setMarker(pos, text);
    }
}

// One narrowed byte stands for two body bytes, so a count of 3 becomes 6 while converting.
void Utf16FilterWrapper::setSlidingMarker(int64_t count) {
    if (inner_ != nullptr) inner_->setSlidingMarker(converting_ ? 2 * count : count);
}

void Utf16FilterWrapper::discardSlidingMarker() {
    if (inner_ != nullptr) inner_->discardSlidingMarker();
}

void Utf16FilterWrapper::discardAllMarkers() {
    if (inner_ != nullptr) inner_->discardAllMarkers();
}

bool Utf16FilterWrapper::hasMarkers() const { return inner_ != nullptr && inner_->hasMarkers(); }

void Utf16FilterWrapper::injectAtAllMarkers() {
    if (inner_ != nullptr) inner_->injectAtAllMarkers();
}

void Utf16FilterWrapper::truncate(int64_t) { logUnexpectedCall(log_, className, "truncate"); }

void Utf16FilterWrapper::replace(const std::string& text) {
    if (inner_ != nullptr) inner_->replace(text);
}

bool Utf16FilterWrapper::isLastFragment() const { return inner_ != nullptr && inner_->isLastFragment(); }

// The size must not exceed blockSize, the room in buffer_. fillLength_ goes in as the room and
// comes back as the count read; after a failure it is 0, so no stale bytes are taken for new ones.
bool Utf16FilterWrapper::refill(int64_t size) {
    readPosition_ = 0;
    fillLength_ = size;
    if (!inner_->read(buffer_, fillLength_)) {
        fillLength_ = 0;
        return false;
    }
    return true;
}

bool Utf16FilterWrapper::assemble(unsigned char byte, uint32_t& codeUnit, bool& notUtf16) {
    assembly_[assembled_++] = byte;
    // A lone byte waits in assembly_ for its partner, even across refills and pieces, so a code
    // unit split by a piece boundary is still put together.
    if (assembled_ < 2) return false;
    assembled_ = 0;
    if (decided_) {
        // The bytes 00 3C in big-endian order and 3C 00 in little-endian order both give 0x003C.
        codeUnit = bigEndian_ ? (assembly_[0] << 8) | assembly_[1] : (assembly_[1] << 8) | assembly_[0];
        return true;
    }
    decided_ = true;
    if (assembly_[0] == 0xFE && assembly_[1] == 0xFF) {
        bigEndian_ = true;
        converting_ = true;
        // The mark sets the order but is no code unit for the caller; returning false makes read
        // go on to the next pair.
        return false;
    }
    if (assembly_[0] == 0xFF && assembly_[1] == 0xFE) {
        bigEndian_ = false;
        converting_ = true;
        return false;
    }
    // Declared as UTF-16 but without a mark: big-endian is taken, and this pair is already
    // content, so it is delivered.
    if (converting_) {
        bigEndian_ = true;
        codeUnit = (assembly_[0] << 8) | assembly_[1];
        return true;
    }
    notUtf16 = true;
    return true;
}

bool Utf16FilterWrapper::read(char* buffer, int64_t& length) {
    if (inner_ == nullptr || length <= 0) {
        length = 0;
        return false;
    }
    if (!converting_ && decided_) {
        // Raw bytes still in buffer_ from the deciding block go out before anything newer is read
        // from the inner fragment.
        if (readPosition_ < fillLength_) {
            const int64_t count = std::min(length, fillLength_ - readPosition_);
            std::memcpy(buffer, buffer_ + readPosition_, static_cast<size_t>(count));
            readPosition_ += count;
            length = count;
            return true;
        }
        return inner_->read(buffer, length);
    }
    // While undecided, no more is asked for than the caller has room for, since the block may have
    // to be handed on raw.
    if (readPosition_ >= fillLength_ && !refill(decided_ ? blockSize : std::min(length, blockSize))) {
        length = 0;
        return false;
    }
    int64_t produced = 0;
    while (true) {
        while (readPosition_ < fillLength_) {
            // Must be worked out before assemble runs, which resets assembled_ and sets decided_,
            // and before readPosition_ moves on.
            const bool firstByteEarlier = !decided_ && assembled_ == 1 && readPosition_ == 0;
            uint32_t codeUnit = 0;
            bool notUtf16 = false;
            if (!assemble(static_cast<unsigned char>(buffer_[readPosition_++]), codeUnit, notUtf16)) continue;
            if (notUtf16) {
                // Raw bytes from here on: the pair's first byte when it came
                // with an earlier block, else this whole block.
                if (firstByteEarlier) {
                    buffer[0] = static_cast<char>(assembly_[0]);
                    // The pair's second byte is still at the front of buffer_, so the next read
                    // starts there.
                    readPosition_ = 0;
                    length = 1;
                } else {
                    const int64_t count = std::min(length, fillLength_);
                    std::memcpy(buffer, buffer_, static_cast<size_t>(count));
                    readPosition_ = count;
                    length = count;
                }
                return true;
            }
            // Where the first code unit of this read began in the inner
            // fragment's last read (-1 when its first byte came with the
            // previous one): a byte-order mark or an odd piece boundary
            // before it shifts every position.
            if (produced == 0) narrowBase_ = readPosition_ - 2;
            // A unit too large for a byte still takes one place, and a surrogate pair takes two,
            // which keeps the factor of 2 in innerPosition right.
            buffer[produced++] = codeUnit < 256 ? static_cast<char>(codeUnit) : '\0';
            if (produced == length) return true;
        }
        // Returns what it has and does not refill, so that all units of one read come from a
        // single inner read and share one narrowBase_.
        if (produced > 0) {
            length = produced;
            return true;
        }
        if (!refill(decided_ ? blockSize : std::min(length, blockSize))) {
            length = 0;
            return false;
        }
    }
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
