// Lets the byte-oriented injectors work on UTF-16 bodies: the filters behind
// it see one byte per UTF-16 code unit (code units above 0xFF as 0), and the
// positions and texts they hand back become UTF-16 positions and code units
// of the body. A body that turns out not to be UTF-16 (no mark, not declared)
// passes through unchanged. Owned by the chain; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/DataStreamFilter.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace filter {

class Utf16FilterWrapper : public DataStreamFilter, public DataFragment {
public:
    // Both bases bring the stock's operator pair: the filter base's is used.
    using DataStreamFilter::operator new;
    using DataStreamFilter::operator delete;

    static constexpr int64_t blockSize = 2048;

    // declaredUtf16: the response's charset begins with "UTF-16"; otherwise
    // the first two body bytes are examined for a byte-order mark.
    Utf16FilterWrapper(util::Log* log, bool declaredUtf16);

    int process(DataFragment& fragment) override;
    std::string getName() const override { return "UTF16"; }

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t count) override;
    void discardSlidingMarker() override;
    void discardAllMarkers() override;
    bool hasMarkers() const override;
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override;

    bool isConverting() const { return converting_; }
    bool isBigEndian() const { return bigEndian_; }

    // The UTF-8 text as UTF-16 code units in the given byte order (surrogate
    // pairs for characters beyond the basic plane; a byte that is not valid
    // UTF-8 stands for itself as in ISO-8859-1).
    static std::string toUtf16(const std::string& utf8, bool bigEndian);

private:
    int64_t innerPosition(int64_t pos) const;
    [[nodiscard]] bool refill(int64_t size);
    // Feeds one body byte into the code-unit assembly; true when a code unit
    // (or, for a body found not to be UTF-16, the raw pair) is complete.
    bool assemble(unsigned char byte, uint32_t& codeUnit, bool& notUtf16);

    util::Log* log_;
    DataFragment* inner_ = nullptr;
    bool decided_ = false;
    bool converting_;
    bool bigEndian_ = true;
    // Inner read-relative position of the first code unit of the last read.
    int64_t narrowBase_ = 0;
    unsigned char assembly_[2] = {0, 0};
    uint32_t assembled_ = 0;
    // In the wrapper's own block: a wrapper is made per injected response.
    char buffer_[blockSize];
    int64_t readPosition_ = 0;
    int64_t fillLength_ = 0;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
