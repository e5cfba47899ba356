// The command line comes from the core pattern and from whoever runs the
// program: any words must parse or be refused without reading past the vector.
// On an accepted line the words handed on to the next program are exactly
// those after a "-a" word, in place, and every "-asl" summary line is the word
// after an "-asl", in the order given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/settings/CommandLine.h"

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
    if (!dumpproc::dumpproc_parseCommandLine(static_cast<int>(words.size()), argv.data(), options)) return 0;
    size_t end = words.size();
    if (options.nextAppArguments != nullptr) {
        const size_t first = static_cast<size_t>(options.nextAppArguments - argv.data());
        if (first < 2 || first >= words.size() || words[first - 1] != "-a") __builtin_trap();
        end = first - 1;
    }
    size_t next = 0;
    for (size_t i = 1; i + 1 < end && next < options.summaryLines.size(); ++i) {
        if (words[i] == "-asl" && words[i + 1] == options.summaryLines[next]) ++next;
    }
    if (next != options.summaryLines.size()) __builtin_trap();
    return 0;
}
