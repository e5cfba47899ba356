// Decompresses one gzip file with a limit and prints the outcome and the
// largest single allocation the call made, so that a test can see that an
// input inflating past the limit never asks for more memory than the limit.
// Usage: GzipLimitHelper <gzip file> <limit>
// Prints "inflated <bytes>" or "failed <message>", then "largest <bytes>".
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "Gzip.h"
#include "util/BaseException.h"

namespace {
std::atomic<bool> recording{false};
std::atomic<std::size_t> largest{0};
}  // namespace

// The replacement pair below allocates with malloc and frees with free; GCC
// cannot see that new and delete were both replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (recording.load() && size > largest.load()) largest.store(size);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: GzipLimitHelper <gzip file> <limit>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t limit = std::stoul(argv[2]);
    std::string outcome;
    recording.store(true);
    try {
        const std::size_t inflated = Gzip::decompress(input, Gzip::GZIP, limit).size();
        recording.store(false);
        outcome = "inflated " + std::to_string(inflated);
    } catch (const util::BaseException& e) {
        recording.store(false);
        outcome = "failed " + e.getMessage();
    }
    std::cout << outcome << "\nlargest " << largest.load() << "\n";
    return 0;
}
