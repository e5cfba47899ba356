/*
 * Takes the chunk framing off the inner fragment's bytes and puts new framing on what is sent.
 * read runs a state machine over blocks fetched by refill, hands out payload bytes and also
 * collects them in payload_, where insertions, truncation and replacement take effect. unwrap then
 * writes payload_ back to the inner fragment as one chunk. The parsing state outlives the piece,
 * since a size line, a chunk or its line end may be split between pieces.
 */
#include "technology/ws/filter/RechunkDataFragment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "technology/ws/filter/UnexpectedCall.h"
#include "util/FormatString.h"
#include "util/HexDigit.h"
#include "util/Log.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

const char rechunkClassName[] = "RechunkDataFragment";
// The largest value that may take another digit: times 16 plus 15 it gives 9223372036854775791,
// which still fits int64_t.
constexpr int64_t largestSizeBeforeDigit = 576460752303423486LL;

// Clears the inner fragment when unwrap returns or throws.
class DetachScope {
public:
    explicit DetachScope(DataFragment*& slot) : slot_(slot) {}
    ~DetachScope() { slot_ = nullptr; }
    DetachScope(const DetachScope&) = delete;
    DetachScope& operator=(const DetachScope&) = delete;

private:
    DataFragment*& slot_;
};

}  // namespace

RechunkDataFragment::RechunkDataFragment(util::Log* log) : log_(log), input_(new char[blockSize]) {}

// Digits are taken until the first other character, so a carriage return or an extension ends the
// number: "1a;x" gives 1, then 1 * 16 + 10 = 26.
int64_t RechunkDataFragment::parseChunkSize(const std::string& line, util::Log* log) {
    int64_t size = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const int digit = util::hexDigitValue(line[i]);
        if (digit < 0) break;
        size = size * 16 + digit;
        if (i + 1 < line.size() && util::hexDigitValue(line[i + 1]) >= 0 && size > largestSizeBeforeDigit) {
            if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
                log->log(util::Log::LOG_WARNING,
                         "Chunked data malformed, excessively long chunk found => HTML injection may not work as "
                         "expected");
            }
            return 0;
        }
    }
    return size;
}

void RechunkDataFragment::malformed() {
    if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
        log_->log(util::Log::LOG_WARNING,
                  "Chunked data malformed, excessively long chunk found => HTML injection may not work as expected");
    }
    // wrap does not reset the state, so read answers false for the rest of this piece and for
    // later ones.
    state_ = State::DONE;
}

void RechunkDataFragment::injectFragment(int64_t pos, const std::string& text) {
    // pos counts from the first byte of the last read. lastReadStart_ turns it into a position in
    // payload_, which may begin with bytes held from an earlier piece.
    injectRelativeFragment(lastReadStart_ + pos, text);
    discardSlidingMarker();
}

void RechunkDataFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    if (pos < 0 || pos > static_cast<int64_t>(payload_.size())) {
        throw std::out_of_range("RechunkDataFragment::injectRelativeFragment: position beyond the payload");
    }
    payload_.insert(static_cast<size_t>(pos), text);
}

void RechunkDataFragment::setMarker(int64_t, const std::string&) {
    logUnexpectedCall(log_, rechunkClassName, "setMarker");
}

void RechunkDataFragment::setSlidingMarker(int64_t count) {
    // The first count stands until the marker is discarded. It marks a fixed point: with count 5,
    // a later read of 100 bytes makes the length 105, which is the same place in the payload.
    if (slidingMarker_) return;
    slidingMarker_ = true;
    slidingLength_ = count;
}

void RechunkDataFragment::discardSlidingMarker() {
    slidingMarker_ = false;
    slidingLength_ = 0;
}

void RechunkDataFragment::injectAtAllMarkers() { logUnexpectedCall(log_, rechunkClassName, "injectAtAllMarkers"); }

void RechunkDataFragment::truncate(int64_t pos) {
    // The rest of the piece is read first so that the parser passes its framing; otherwise the
    // next piece would be parsed from the wrong state.
    consumeRemaining(blockSize);
    if (pos >= 0 && pos < static_cast<int64_t>(payload_.size())) payload_.resize(static_cast<size_t>(pos));
}

void RechunkDataFragment::replace(const std::string& text) {
    consumeRemaining(blockSize);
    payload_ = text;
}

bool RechunkDataFragment::isLastFragment() const { return inner_ != nullptr && inner_->isLastFragment(); }

bool RechunkDataFragment::needsMoreData() const { return inner_ != nullptr && !inner_->isLastFragment(); }

void RechunkDataFragment::wrap(DataFragment& inner) {
    // Only the block buffer starts afresh. The parser state, a partial size line and the held
    // payload carry over from the previous piece.
    inner_ = &inner;
    readPosition_ = 0;
    fillLength_ = 0;
}

bool RechunkDataFragment::refill() {
    readPosition_ = 0;
    fillLength_ = blockSize;
    if (inner_ == nullptr || !inner_->read(input_.get(), fillLength_) || fillLength_ <= 0) {
        fillLength_ = 0;
        return false;
    }
    fillLength_ = std::min(fillLength_, blockSize);
    return true;
}

bool RechunkDataFragment::read(char* buffer, int64_t& length) {
    if (length < 1) {
        lastReadStart_ = 0;
        length = 0;
        return false;
    }
    while (true) {
        if (state_ == State::DONE) {
            length = 0;
            return false;
        }
        // The end of the piece may fall in any state; the next piece resumes there.
        if (readPosition_ >= fillLength_ && !refill()) {
            length = 0;
            lastReadStart_ = 0;
            return false;
        }
        const char* begin = input_.get() + readPosition_;
        const int64_t available = fillLength_ - readPosition_;
        switch (state_) {
            case State::SIZE_LINE: {
                // A body whose first byte begins no chunk-size line was not
                // chunked: it passes as it came.
                if (firstLine_ && sizeLine_.empty() && util::hexDigitValue(*begin) < 0) {
                    state_ = State::NOT_CHUNKED;
                    continue;
                }
                const void* found = std::memchr(begin, '\n', static_cast<size_t>(available));
                const int64_t count = found == nullptr ? available : static_cast<const char*>(found) - begin;
                // The cap counts what earlier blocks already added to the line, so a line spread
                // over many blocks cannot grow without limit.
                if (sizeLine_.size() + static_cast<size_t>(count) > sizeLineCap) {
                    malformed();
                    continue;
                }
                sizeLine_.append(begin, static_cast<size_t>(count));
                if (found == nullptr) {
                    readPosition_ = fillLength_;
                    continue;
                }
                // The extra 1 skips the line feed, which is not part of count.
                readPosition_ += count + 1;
                firstLine_ = false;
                chunkRemainder_ = parseChunkSize(sizeLine_, log_);
                sizeLine_.clear();
                // Size 0 ends the payload, whether it is the last chunk, a line without digits or
                // a size refused as too large. Bytes after it are not parsed.
                state_ = chunkRemainder_ == 0 ? State::DONE : State::CHUNK_DATA;
                continue;
            }
            case State::CHUNK_DATA:
            case State::NOT_CHUNKED: {
                int64_t count = std::min(length, available);
                // One read stays within one chunk: with room for 1024 bytes, 4093 in the block and
                // 10 left in the chunk, it returns 10.
                if (state_ == State::CHUNK_DATA) count = std::min(count, chunkRemainder_);
                std::memcpy(buffer, begin, static_cast<size_t>(count));
                // Must be taken before the append, so that it is the offset of this read's first
                // byte.
                lastReadStart_ = static_cast<int64_t>(payload_.size());
                payload_.append(begin, static_cast<size_t>(count));
                readPosition_ += count;
                if (slidingMarker_) slidingLength_ += count;
                if (state_ == State::CHUNK_DATA) {
                    chunkRemainder_ -= count;
                    if (chunkRemainder_ == 0) state_ = State::CHUNK_END;
                }
                length = count;
                return true;
            }
            case State::CHUNK_END: {
                const void* found = std::memchr(begin, '\n', static_cast<size_t>(available));
                if (found == nullptr) {
                    readPosition_ = fillLength_;
                    continue;
                }
                // Skips everything up to and including the line feed that closes the chunk's data.
                readPosition_ += static_cast<const char*>(found) - begin + 1;
                sizeLine_.clear();
                state_ = State::SIZE_LINE;
                continue;
            }
            case State::DONE:
                break;
        }
    }
}

void RechunkDataFragment::unwrap() {
    // Until the next wrap, isLastFragment and needsMoreData answer false.
    DetachScope scope(inner_);
    if (inner_ == nullptr) return;
    consumeRemaining(blockSize);
    const bool last = inner_->isLastFragment();
    std::string held;
    if (!last && slidingMarker_) {
        // Limits the tail to what payload_ has, as truncate or replace may have made it shorter
        // than the marker's length. With 100 bytes and a length of 30, 70 are sent and 30 wait for
        // the next piece. The last piece holds nothing back.
        const int64_t keep = std::min<int64_t>(std::max<int64_t>(slidingLength_, 0), payload_.size());
        held = payload_.substr(payload_.size() - static_cast<size_t>(keep));
        payload_.resize(payload_.size() - static_cast<size_t>(keep));
    }
    std::string output;
    if (state_ == State::NOT_CHUNKED) {
        output.swap(payload_);
    } else {
        // An empty payload gets no chunk, because a chunk of size 0 would end the body early. A
        // last piece with "helloXY" becomes "7\r\nhelloXY\r\n0\r\n\r\n".
        if (!payload_.empty()) {
            output = util::formatString("%lx\r\n", static_cast<unsigned long>(payload_.size()));
            output += payload_;
            output += "\r\n";
        }
        if (last) output += "0\r\n\r\n";
    }
    inner_->replace(output);
    payload_ = std::move(held);
    // The next piece's first read is appended here, after the held tail, so until then a negative
    // pos in injectFragment reaches into that tail.
    lastReadStart_ = static_cast<int64_t>(payload_.size());
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
