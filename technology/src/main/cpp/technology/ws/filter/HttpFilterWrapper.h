// Serves responses that arrive as raw HTTP bytes, head and body together:
// separates the head at the first blank line, keeps it as text whose header
// values can be read and changed (Content-Length kept apart and following
// every edit of the body), and offers the body bytes to the next filters as
// its own fragment. A head that grows beyond 64 KiB without its blank line
// makes the response pass unchanged. Owned by the chain; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/Marker.h"

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class HttpFilterWrapper : public DataStreamFilter, public DataFragment {
public:
    // Both bases bring the stock's operator pair: the filter base's is used.
    using DataStreamFilter::operator new;
    using DataStreamFilter::operator delete;

    static constexpr size_t headCap = 64 * 1024;

    // The log (may be null) is not owned.
    explicit HttpFilterWrapper(ConditionalLog* log);

    // Loads the next raw piece of the response; it must outlive the calls
    // that follow until the next one.
    void setFragment(DataFragment* raw);
    // False while the head is incomplete or the header is absent.
    bool getResponseHeader(const char* name, std::string& value) const;
    // An empty value removes the first line of that name; another value
    // appends a line. Refused (with a warning) while the head is incomplete.
    void setResponseHeader(const char* name, const std::string& value);

    int process(DataFragment& fragment) override;
    std::string getName() const override { return "HTTP"; }

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t) override {}
    void discardSlidingMarker() override {}
    void discardAllMarkers() override;
    bool hasMarkers() const override { return !markers_.empty(); }
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override { return fragment_ != nullptr && fragment_->isLastFragment(); }

    bool isHeadComplete() const { return headComplete_; }
    // The head grew beyond the cap: the response passes unchanged.
    bool isPassingThrough() const { return passThrough_; }
    int getStatus() const { return status_; }
    int64_t getContentLength() const { return contentLength_; }
    int64_t getHeadLength() const { return headLength_; }
    int64_t getBodyLength() const { return bodyLength_; }
    const std::string& getHead() const { return head_; }
    const std::string& getBodyContent() const { return bodyContent_; }

private:
    void processHead();

    ConditionalLog* log_;
    DataFragment* fragment_ = nullptr;
    std::string head_;
    std::string bodyContent_;
    int64_t posInFragment_ = 0;
    int64_t prevPosInFragment_ = 0;
    int64_t absolutePosition_ = 0;
    bool headComplete_ = false;
    bool passThrough_ = false;
    int64_t contentLength_ = -1;
    int64_t bytesRead_ = 0;
    int64_t headLength_ = 0;
    int status_ = 0;
    int64_t bodyLength_ = 0;
    std::vector<Marker> markers_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
