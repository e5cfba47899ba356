// The command line comes from the core pattern and from whoever runs the
// program: any words must parse or be refused without reading past the vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words separated by NUL bytes.
    std::vector<std::string> words = {"kestrovadumpproc"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& text : words) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    dumpproc::DumpOptions options;
    if (dumpproc::dumpproc_parseCommandLine(static_cast<int>(words.size()), argv.data(), options) &&
        options.nextAppArguments != nullptr) {
        size_t count = 0;
        for (char* const* rest = options.nextAppArguments; *rest != nullptr; ++rest) ++count;
        if (count >= words.size()) __builtin_trap();
    }
    return 0;
}
