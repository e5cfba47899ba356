// The order of the header-like string maps: keys compare byte-wise with ASCII
// letter case folded, so "Accept" and "accept" are one key. A plain function
// object; any thread.
#pragma once

#include <strings.h>

#include <map>
#include <string>
#include <vector>

namespace Node {

struct MapComparator {
    bool operator()(const std::string& left, const std::string& right) const {
        return strcasecmp(left.c_str(), right.c_str()) < 0;
    }
};

// One key to all its values, in the order they were added.
typedef std::map<std::string, std::vector<std::string>, MapComparator> StringMapI;

}  // namespace Node
