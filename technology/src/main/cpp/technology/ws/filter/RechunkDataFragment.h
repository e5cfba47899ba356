// Lets the filters behind it read the payload of a body that still carries
// its chunked transfer coding, and re-frames each piece's payload (with any
// insertion) as one chunk, the last piece ending with the last chunk. A body
// whose first line is no chunk-size line passes unchanged. Laid around each
// piece by its WrappingFilter, which owns it; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "technology/ws/filter/WrappingFragment.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace filter {

class RechunkDataFragment : public WrappingFragment {
public:
    static constexpr int64_t blockSize = 4096;
    // A chunk-size line (extensions included) longer than this is malformed.
    static constexpr size_t sizeLineCap = 4096;

    // The log (may be null) is not owned.
    explicit RechunkDataFragment(util::Log* log);

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t count) override;
    void discardSlidingMarker() override;
    void discardAllMarkers() override {}
    bool hasMarkers() const override { return false; }
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override;

    void wrap(DataFragment& inner) override;
    void unwrap() override;
    bool needsMoreData() const override;
    std::string getName() const override { return "Rechunk"; }

    // The size a chunk-size line gives: its leading hexadecimal digits; 0
    // without any, and 0 (with a warning) when it is too large.
    static int64_t parseChunkSize(const std::string& line, util::Log* log);

private:
    enum class State { SIZE_LINE, CHUNK_DATA, CHUNK_END, DONE, NOT_CHUNKED };

    [[nodiscard]] bool refill();
    void malformed();

    util::Log* log_;
    DataFragment* inner_ = nullptr;
    std::unique_ptr<char[]> input_;
    int64_t readPosition_ = 0;
    int64_t fillLength_ = 0;
    State state_ = State::SIZE_LINE;
    bool firstLine_ = true;
    int64_t chunkRemainder_ = 0;
    std::string sizeLine_;
    std::string payload_;
    int64_t lastReadStart_ = 0;
    bool slidingMarker_ = false;
    int64_t slidingLength_ = 0;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
