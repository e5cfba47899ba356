// The order of the header-like string maps: keys compare byte-wise with ASCII
// letter case folded, so "Accept" and "accept" are one key. A plain function
// object; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Node {

struct MapComparator {
    // strcasecmp's order (up to the first NUL) inline: keys are short, and a
    // map insertion compares a few of them.
    bool operator()(const std::string& left, const std::string& right) const {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(left.c_str());
        const unsigned char* b = reinterpret_cast<const unsigned char*>(right.c_str());
        for (;; ++a, ++b) {
            const unsigned char x = fold(*a);
            const unsigned char y = fold(*b);
            if (x != y) return x < y;
            if (x == 0) return false;
        }
    }

private:
    static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
};

// One key to all its values, in the order they were added.
typedef std::map<std::string, std::vector<std::string>, MapComparator> StringMapI;

}  // namespace Node
