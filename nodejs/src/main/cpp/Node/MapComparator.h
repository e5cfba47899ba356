// The order of the header-like string maps: keys compare byte-wise with ASCII
// letter case folded, so "Accept" and "accept" are one key. A plain function
// object; any thread.
#pragma once

#include <string>

namespace Node {

struct MapComparator {
    bool operator()(const std::string& left, const std::string& right) const {
        return compare(left.c_str(), right.c_str()) < 0;
    }

    // strcasecmp's order (up to the first NUL) inline: keys are short, and a
    // lookup compares a few of them.
    static int compare(const char* left, const char* right) {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(left);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(right);
        for (;; ++a, ++b) {
            const unsigned char x = fold(*a);
            const unsigned char y = fold(*b);
            if (x != y) return x < y ? -1 : 1;
            if (x == 0) return 0;
        }
    }

private:
    static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
};

}  // namespace Node
