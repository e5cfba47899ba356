// Names for the fuzz targets that write a document from the input and read it
// back: each line's letters and digits, which JSON and URLs carry unescaped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// One name per line of the text (split at every newline), at most `most`.
inline std::vector<std::string> plainNamesOfLines(const std::string& text, std::size_t most) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size() && names.size() < most) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string name;
        for (std::size_t i = start; i < end; ++i) {
            const char c = text[i];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
        }
        names.push_back(name);
        start = end + 1;
    }
    return names;
}
