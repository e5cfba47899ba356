// How the directive file parser places a directive it knows: in the root or
// the current section, and whether later directives become its children. A
// plain value held in the parser's table.
#pragma once

namespace agent {
namespace config {

struct KnownDirective {
    bool global = false;
    bool opensSection = false;
};

}  // namespace config
}  // namespace agent
