// util::MD5 against OpenSSL's EVP MD5 on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "util/MD5.h"

namespace {

// Computes one complete MD5 digest per iteration over the same constant buffer, with util::MD5 and
// with OpenSSL. Both follow the order init, a single update, final. The OpenSSL context is
// allocated once and reused, so its allocation is not timed, while the util::MD5 object is
// constructed anew in each iteration.
void BM_utilMD5(benchmark::State& state) {
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'x');
    md5_digest_t digest;
    for (auto _ : state) {
        util::MD5 context;
        context.init();
        // The length is passed as a signed 32-bit number; the largest registered size, 1 << 20,
        // fits easily.
        context.update(data.data(), static_cast<int32_t>(data.size()));
        context.final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_opensslMD5(benchmark::State& state) {
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'x');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const EVP_MD* md5 = EVP_md5();
    for (auto _ : state) {
        // Needed in each iteration: a finalised context takes no more data until it is initialised
        // again.
        EVP_DigestInit_ex(context, md5, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_utilMD5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_opensslMD5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
