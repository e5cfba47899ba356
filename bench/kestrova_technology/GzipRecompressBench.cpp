// Throughput of recompressing a 1 MB gzip page through the gzip wrapper,
// look-ahead wrapper and automatic injector in 16 and 64 KiB pieces (MB/s of
// the decompressed page), against bare zlib: inflating and deflating the same
// bytes in the same pieces with no chain.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../technology/test/GzipTestSupport.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/GzipFilterWrapper.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "util/Url.h"

namespace {

using namespace technology::ws::filter;

// Measures what a filter chain costs on top of zlib itself. One generated page is compressed once
// per benchmark call and cut into pieces, which then go either through a freshly built chain or
// through a bare inflate and deflate pair. Both cases set up and tear down their stream state
// inside the timed loop, and both report bytes against pageSize, so their rates can be compared
// directly.
const size_t pageSize = 1 << 20;
const std::string tag = "<script type=\"text/javascript\" src=\"/vemoragentjs_ICA2SVfghqrtux_10283.js\"></script>";

const std::string& plainPage() {
    static const std::string page = [] {
        std::string text =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>Quarterly report</title>\n</head>\n<body>\n";
        for (int row = 0; text.size() < pageSize - 32; ++row) {
            // The multiplier makes neighbouring rows carry scattered numbers, so the page isn't
            // one line repeated: row 1 gives 7919, row 12 gives 95028 and row 13 wraps to 2944.
            text += "<p class=\"row\">Row " + std::to_string(row * 7919 % 100003) + " of the quarterly report</p>\n";
        }
        // The loop stops somewhere past pageSize - 32, so this either cuts the last row or pads
        // with spaces, leaving room for the closing tags.
        text.resize(pageSize - 16, ' ');
        return text + "</body></html>\n";
    }();
    return page;
}

// Cuts the compressed bytes, not the page, so pieceSize is the size of the gzip input; the last
// piece may be shorter. pieceSize must be above zero, or the loop would never advance.
std::vector<std::string> gzipPieces(size_t pieceSize) {
    const std::string body = technologytest::deflateText(plainPage(), 31);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < body.size(); at += pieceSize) pieces.push_back(body.substr(at, pieceSize));
    return pieces;
}

void BM_GzipChainRecompress(benchmark::State& state) {
    const std::vector<std::string> pieces = gzipPieces(static_cast<size_t>(state.range(0)));
    util::Url url;
    static_cast<void>(url.parse("http://shop.example/report"));
    for (auto _ : state) {
        DataStreamFilterChain chain;
        chain.append(std::make_unique<GzipFilterWrapper>(nullptr, true, true, true, url, nullptr));
        chain.append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
        chain.append(std::make_unique<AutoHtmlInjector>(nullptr, tag, false, 100000));
        size_t out = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // The flag is true for the last piece only. The output sizes are summed so that the
            // work has a result to keep.
            out += technologytest::processPiece(*chain.getFirst(), pieces[i], i + 1 == pieces.size()).size();
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pageSize));
}
BENCHMARK(BM_GzipChainRecompress)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

// The baseline: one inflate and one deflate stream over the same pieces.
void BM_BareInflateDeflate(benchmark::State& state) {
    const std::vector<std::string> pieces = gzipPieces(static_cast<size_t>(state.range(0)));
    // The whole page fits in this buffer, so a single inflate call can't run out of room, whatever
    // the piece expands to.
    std::vector<char> plain(1 << 20);
    std::vector<char> compressed(1 << 21);
    for (auto _ : state) {
        z_stream in;
        z_stream out;
        // Zeroed streams have null allocator hooks, which makes zlib use its own, and an empty
        // input, which inflateInit2 reads.
        std::memset(&in, 0, sizeof(in));
        std::memset(&out, 0, sizeof(out));
        // 31 is the largest window, 15 bits, plus 16 for the gzip format; the deflate side below
        // uses the same value to write gzip again.
        inflateInit2(&in, 31);
        deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        for (size_t i = 0; i < pieces.size(); ++i) {
            in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
            in.avail_in = static_cast<uInt>(pieces[i].size());
            do {
                in.next_out = reinterpret_cast<Bytef*>(plain.data());
                in.avail_out = static_cast<uInt>(plain.size());
                const int result = inflate(&in, Z_SYNC_FLUSH);
                out.next_in = reinterpret_cast<Bytef*>(plain.data());
                // What inflate produced is the buffer size less the room left over; only that much
                // is handed to deflate.
                out.avail_in = static_cast<uInt>(plain.size() - in.avail_out);
                out.next_out = reinterpret_cast<Bytef*>(compressed.data());
                out.avail_out = static_cast<uInt>(compressed.size());
                deflate(&out, Z_NO_FLUSH);
                // Tested after deflate has taken the output, because the call that returns
                // Z_STREAM_END can still deliver the page's last bytes. It leaves only the inner
                // loop.
                if (result != Z_OK) break;
            } while (in.avail_in > 0);
        }
        out.next_out = reinterpret_cast<Bytef*>(compressed.data());
        out.avail_out = static_cast<uInt>(compressed.size());
        // Writes out what deflate still holds back, plus the gzip trailer. Earlier output in the
        // buffer is overwritten; just the total length is kept.
        deflate(&out, Z_FINISH);
        benchmark::DoNotOptimize(out.total_out);
        inflateEnd(&in);
        deflateEnd(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pageSize));
}
BENCHMARK(BM_BareInflateDeflate)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
