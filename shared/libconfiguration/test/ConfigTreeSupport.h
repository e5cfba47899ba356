// Helpers for tests of configuration trees.
#pragma once

#include <string>
#include <vector>

#include "agent/config/structured/ConfigNode.h"

// The names of a node's children in the order the node lists them.
inline std::vector<std::string> childNames(const agent::config::structured::ConfigNodePtr& node) {
    std::vector<std::string> names;
    for (size_t i = 0; i < node->getChildCount(); ++i) names.push_back(node->getChildName(i));
    return names;
}
