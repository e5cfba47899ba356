// Parsing a 4 KB Cookie header and a 2 KB beacon query against a naive split
// at the separators (no quoting, attributes or decoding), and the UTF-16
// wrapper's narrow view of a 1 MB body against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../technology/test/StringFragment.h"
#include "technology/ws/CookieCollection.h"
#include "technology/ws/filter/Utf16FilterWrapper.h"
#include "uem/UrlParameters.h"

namespace {

// Feeds the cookie and query parsers fixed-size generated text and times naiveSplit() on the same
// text as a lower bound, then times the UTF-16 wrapper against memcpy. Inputs are built before the
// timed loops, and each case reports its bytes through setBytes() afterwards. Every third cookie
// has a quoted value containing a semicolon, which a plain split breaks apart.
std::string cookieHeader() {
    std::string header = "$Version=1";
    for (int i = 0; header.size() < 4096; ++i) {
        header += "; cookie" + std::to_string(i) + "=" + (i % 3 == 0 ? "\"quoted value, with; separators\"" : "v4lue");
    }
    return header.substr(0, 4096);
}

std::string beaconQuery() {
    std::string query;
    for (int i = 0; query.size() < 2048; ++i) query += "p" + std::to_string(i) + "=a%20b+c%2Fd&";
    // The cut gives exactly 2048 bytes and can fall inside a pair or an escape, so the last
    // parameter may be incomplete.
    return query.substr(0, 2048);
}

// Segments without an equals sign are dropped: "a=1;b;c=2" gives (a, 1) and (c, 2), since for "b"
// the next equals sign, at 7, lies beyond the segment's end at 5. Quotes mean nothing here, and a
// space after the separator stays in the name.
std::vector<std::pair<std::string, std::string>> naiveSplit(const std::string& text, char separator) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t begin = 0;
    // begin may equal the size when the text ends with a separator; that pass sees an empty
    // segment, and end + 1 then ends the loop.
    while (begin <= text.size()) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        const size_t equals = text.find('=', begin);
        if (equals < end)
            pairs.emplace_back(text.substr(begin, equals - begin), text.substr(equals + 1, end - equals - 1));
        begin = end + 1;
    }
    return pairs;
}

// Call it after the timed loop, when iterations() holds the final count.
void setBytes(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_CookieParse(benchmark::State& state) {
    const std::string header = cookieHeader();
    for (auto _ : state) benchmark::DoNotOptimize(technology::ws::CookieCollection::parse(header));
    setBytes(state, header.size());
}
BENCHMARK(BM_CookieParse);

void BM_CookieNaiveSplit(benchmark::State& state) {
    const std::string header = cookieHeader();
    for (auto _ : state) benchmark::DoNotOptimize(naiveSplit(header, ';'));
    setBytes(state, header.size());
}
BENCHMARK(BM_CookieNaiveSplit);

void BM_BeaconParse(benchmark::State& state) {
    const std::string query = beaconQuery();
    for (auto _ : state) benchmark::DoNotOptimize(uem::UrlParameters::parse(query));
    setBytes(state, query.size());
}
BENCHMARK(BM_BeaconParse);

void BM_BeaconNaiveSplit(benchmark::State& state) {
    const std::string query = beaconQuery();
    for (auto _ : state) benchmark::DoNotOptimize(naiveSplit(query, '&'));
    setBytes(state, query.size());
}
BENCHMARK(BM_BeaconNaiveSplit);

const size_t bodySize = 1 << 20;

void BM_Utf16NarrowView(benchmark::State& state) {
    std::string body = "\xFF\xFE";
    while (body.size() < bodySize) body += std::string("<\0p\0>\0x\0", 8);
    std::vector<char> out(1024);
    for (auto _ : state) {
        technology::ws::filter::Utf16FilterWrapper wrapper(nullptr, false);
        // Stands in for the next filter: it drains the narrow view through one reused buffer, so
        // the wrapper has to convert the whole body.
        class Reader : public technology::ws::filter::DataStreamFilter {
        public:
            explicit Reader(std::vector<char>& buffer) : buffer_(buffer) {}
            int process(technology::ws::filter::DataFragment& fragment) override {
                int64_t length = static_cast<int64_t>(buffer_.size());
                while (fragment.read(buffer_.data(), length)) length = static_cast<int64_t>(buffer_.size());
                return CONTINUE;
            }
            std::string getName() const override { return "Reader"; }

        private:
            std::vector<char>& buffer_;
        } reader(out);
        wrapper.setNext(&reader);
        technologytest::StringFragment fragment(body, true);
        benchmark::DoNotOptimize(wrapper.process(fragment));
    }
    setBytes(state, body.size());
}
BENCHMARK(BM_Utf16NarrowView);

void BM_Utf16Memcpy(benchmark::State& state) {
    const std::string body(bodySize, 'x');
    // 2048 bytes of UTF-16 match the 1024 narrow characters read at a time above. bodySize must
    // stay a multiple of this size, as each copy takes a full buffer; here there are 512 copies.
    std::vector<char> out(2048);
    for (auto _ : state) {
        for (size_t offset = 0; offset < body.size(); offset += out.size()) {
            std::memcpy(out.data(), body.data() + offset, out.size());
            // Each copy overwrites the one before, so without this the compiler could drop them.
            benchmark::ClobberMemory();
        }
    }
    setBytes(state, body.size());
}
BENCHMARK(BM_Utf16Memcpy);

}  // namespace

BENCHMARK_MAIN();
