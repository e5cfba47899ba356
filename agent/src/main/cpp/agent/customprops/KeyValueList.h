// The user's "TAGS" and "CUSTOM_PROP" lists: items separated by spaces, each
// "key=value" or a bare key. Free functions without state; any thread.
#pragma once

#include <map>
#include <string>

namespace agent {
namespace customprops {

// Ordered by byte-wise comparison of the keys.
typedef std::map<std::string, std::string> KeyValueMap;

// Splits at spaces only (a tab belongs to its item); runs of spaces give no
// empty items. An item is split at its first '='; a later item with the same
// key replaces the value, a bare key never replaces one. No quoting, no
// escaping, no error cases.
KeyValueMap parseKeyValueText(const std::string& text);
// The list in "QV_" + name, else "VEMOR_" + name, else none.
KeyValueMap parseKeyValueList(const std::string& name);

}  // namespace customprops
}  // namespace agent
