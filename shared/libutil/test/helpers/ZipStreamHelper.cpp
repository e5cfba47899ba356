// Streams one file through util::ZipStream into an archive file and prints
// the byte counters and the process's peak resident size, so that a test can
// compare the memory of archives of different sizes in fresh processes.
// Usage: ZipStreamHelper <source> <archive>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "util/ZipStream.h"

namespace {

long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ZipStreamHelper <source> <archive>\n";
        return 2;
    }
    try {
        util::ZipStream stream(nullptr);
        if (!stream.buffer().addSource(argv[1], "source", 0, -1)) return 3;
        stream.buffer().closeSources();
        std::ofstream out(argv[2], std::ios::binary);
        std::vector<char> piece(1024 * 1024);
        while (stream.read(piece.data(), static_cast<std::streamsize>(piece.size())) || stream.gcount() > 0) {
            out.write(piece.data(), stream.gcount());
        }
        out.close();
        if (!out) return 4;
        bool closed = false;
        const uint64_t total = stream.buffer().getTotalSourceBytes(closed);
        std::printf("total=%llu read=%llu hwm=%ld\n", static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(stream.buffer().getBytesRead()), peakResidentKilobytes());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
