// The streaming ZIP writer (file reads, deflate, window copies, ZIP records)
// against zlib's raw deflate alone of the same bytes in the same 16 KiB
// pieces: the difference is the writer's own cost.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "util/ZipStream.h"

namespace {

// Draws words with a generator seeded at the fixed value 7, so each run compresses the same bytes.
// The loop may stop past the wanted size, and resize then cuts the last word, so the text has
// exactly size bytes.
std::string sample(std::size_t size) {
    std::mt19937 random(7);
    static const char* words[] = {"request ", "trace ", "GET /api/v1/items ", "200 ", "node ", "0x1f2e ", "\n"};
    std::string text;
    while (text.size() < size) text += words[random() % 7];
    text.resize(size);
    return text;
}

// A sample file in a scratch directory, removed at exit.
struct SampleFile {
    explicit SampleFile(std::size_t size)
        : content(sample(size)), directory("kestrova-zipbench"), path(directory.write("sample", content)) {}
    // The order of these fields matters: members are initialised as declared, and path is made by
    // writing the finished content into the directory that already exists.
    std::string content;
    testsupport::ScratchDirectory directory;
    std::string path;
};

// The sample is built on the first call and shared by both benchmarks, which fetch it before their
// timed loops.
const SampleFile& file() {
    static const SampleFile sampleFile(16 * 1024 * 1024);
    return sampleFile;
}

void ZipStreamArchive(benchmark::State& state) {
    const SampleFile& source = file();
    std::vector<char> piece(1024 * 1024);
    std::size_t archived = 0;
    for (auto _ : state) {
        util::ZipStream stream(nullptr);
        if (!stream.buffer().addSource(source.path, "sample.txt", 0, -1)) state.SkipWithError("addSource");
        stream.buffer().closeSources();
        // Reset for each archive, so that the ratio below describes one archive and not the sum of
        // the iterations.
        archived = 0;
        // The last read can come up short and turn the stream false while gcount still reports
        // bytes; the second test keeps that piece.
        while (stream.read(piece.data(), static_cast<std::streamsize>(piece.size())) || stream.gcount() > 0) {
            archived += static_cast<std::size_t>(stream.gcount());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.content.size()));
    state.counters["ratio"] = static_cast<double>(archived) / static_cast<double>(source.content.size());
}

void RawDeflateBaseline(benchmark::State& state) {
    const SampleFile& source = file();
    std::vector<unsigned char> out(64 * 1024);
    for (auto _ : state) {
        z_stream stream{};
        // The negative window bits ask for raw deflate, without zlib header or checksum.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::size_t produced = 0;
        const std::size_t length = source.content.size();
        // The bound includes length so that one pass finishes the stream: 16 MiB gives 1024 full
        // pieces and then an empty one with Z_FINISH, while 20000 bytes finish on the second piece
        // of 3616.
        for (std::size_t at = 0; at <= length; at += 16384) {
            const std::size_t piece = std::min<std::size_t>(16384, length - std::min(at, length));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.content.data() + std::min(at, length)));
            stream.avail_in = static_cast<uInt>(piece);
            const int flush = at + 16384 > length ? Z_FINISH : Z_NO_FLUSH;
            // A completely filled output buffer may mean that more is pending, so deflate runs
            // again until space is left over.
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                deflate(&stream, flush);
                produced += out.size() - stream.avail_out;
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.content.size()));
}

}  // namespace

BENCHMARK(ZipStreamArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(RawDeflateBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
