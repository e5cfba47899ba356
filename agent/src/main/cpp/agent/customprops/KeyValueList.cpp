/*
 * Scans the text once from left to right, one item per round, and collects the items in a map; the
 * environment variant only fetches the text first.
 */
#include "agent/customprops/KeyValueList.h"

#include "util/Environment.h"

namespace agent {
namespace customprops {

KeyValueMap parseKeyValueText(const std::string& text) {
    KeyValueMap items;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        std::size_t end = text.find(' ', position);
        if (end == std::string::npos) end = text.size();
        const std::size_t equals = text.find('=', position);
        // The '=' found may belong to a later item: for "a b=c" the first round finds it at 3 but
        // the item ends at 1, so "a" is a bare key.
        if (equals != std::string::npos && equals < end) {
            // "a=1=2" gives key "a" with value "1=2".
            items[text.substr(position, equals - position)] = text.substr(equals + 1, end - equals - 1);
        } else {
            items.emplace(text.substr(position, end - position), std::string());
        }
        position = end;
    }
    return items;
}

KeyValueMap parseKeyValueList(const std::string& name) {
    return parseKeyValueText(util::environment::getPrefixedValue(name));
}

}  // namespace customprops
}  // namespace agent
