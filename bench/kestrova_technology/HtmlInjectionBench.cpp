// Throughput of the automatic injection chain (sliding, look-ahead, automatic
// injector) over a 1 MB page passed in 1, 16 and 64 KiB pieces, with the
// injection point at 2 KB and with no point (scanned up to the 100000-byte
// threshold), against copying the pieces with memcpy and against a naive
// find("</head>") plus insert over the whole page. Goal: at least 2 GB/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"

namespace {

using technology::ws::filter::AutoHtmlInjector;

const size_t pageSize = 1 << 20;
const std::string tag = "<script type=\"text/javascript\" src=\"/vemoragentjs_ICA2SVfghqrtux_10283.js\"></script>";

std::string fill(std::string page, const std::string& ending) {
    const std::string line = "<p class=\"row\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
    while (page.size() + ending.size() < pageSize) page += line;
    page.resize(pageSize - ending.size(), ' ');
    return page + ending;
}

// The point before </head> at about 2 KB.
std::string pageWithPoint() {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    while (head.size() < 2000) head += "Quarterly report ";
    head += "</title>\n</head>\n<body>\n";
    return fill(head, "</body>\n</html>\n");
}

// Nothing decides within the threshold: the chain scans 100000 bytes, then
// passes the rest through.
std::string pageWithoutPoint() { return fill("<!DOCTYPE html>\n<html>\n<head>\n<title>", "</title></head></html>\n"); }

std::vector<std::string> split(const std::string& page, size_t pieceSize) {
    std::vector<std::string> pieces;
    for (size_t offset = 0; offset < page.size(); offset += pieceSize) pieces.push_back(page.substr(offset, pieceSize));
    return pieces;
}

void chain(benchmark::State& state, const std::string& page) {
    const std::vector<std::string> pieces = split(page, static_cast<size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        auto filters =
            technologytest::makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, tag, false, 100000));
        const std::string output = technologytest::processPieces(*filters->getFirst(), pieces);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_chainPointAt2KB(benchmark::State& state) { chain(state, pageWithPoint()); }
void BM_chainNoPoint(benchmark::State& state) { chain(state, pageWithoutPoint()); }

// Baseline: the pieces copied to the output with memcpy.
void BM_memcpyPieces(benchmark::State& state) {
    const std::vector<std::string> pieces = split(pageWithPoint(), static_cast<size_t>(state.range(0)) * 1024);
    std::vector<char> output(pageSize);
    for (auto _ : state) {
        size_t at = 0;
        for (const std::string& piece : pieces) {
            std::memcpy(output.data() + at, piece.data(), piece.size());
            at += piece.size();
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pageSize));
}

// Baseline: the whole page searched for "</head>" and copied with the tag.
void BM_naiveFindAndInsert(benchmark::State& state) {
    const std::string page = pageWithPoint();
    std::string output;
    output.reserve(page.size() + tag.size());
    for (auto _ : state) {
        output.clear();
        const size_t at = page.find("</head>");
        output.append(page, 0, at);
        output += tag;
        output.append(page, at, std::string::npos);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_chainPointAt2KB)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(BM_chainNoPoint)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(BM_memcpyPieces)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(BM_naiveFindAndInsert);

}  // namespace

BENCHMARK_MAIN();
