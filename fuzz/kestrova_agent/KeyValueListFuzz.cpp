// The user's tag and metadata lists: any text gives a map whose keys and
// values hold no space, whose keys hold no '=', and which has no more
// entries than the text has items; a second pass over the map's own text
// gives the same map.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/customprops/KeyValueList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const agent::customprops::KeyValueMap items = agent::customprops::parseKeyValueText(text);
    std::size_t itemCount = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++itemCount;
    }
    if (items.size() > itemCount) __builtin_trap();
    std::string again;
    for (const auto& item : items) {
        if (item.first.find_first_of(" =") != std::string::npos) __builtin_trap();
        if (item.second.find(' ') != std::string::npos) __builtin_trap();
        again += item.first + "=" + item.second + " ";
    }
    if (agent::customprops::parseKeyValueText(again) != items) __builtin_trap();
    return 0;
}
