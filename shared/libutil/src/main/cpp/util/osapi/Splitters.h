// Splitters that cut text into trimmed, non-empty pieces, and the list text
// used in log lines. Stateless; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace util {
namespace osapi {

// A splitter fills the list with the pieces of the text.
typedef std::function<void(std::vector<std::string>&, const std::string&)> Splitter;

void splitLines(std::vector<std::string>& pieces, const std::string& text);   // "\n\r"
void splitWords(std::vector<std::string>& pieces, const std::string& text);   // " \n\t\r"
void splitBlocks(std::vector<std::string>& pieces, const std::string& text);  // "\n\n"
void splitColon(std::vector<std::string>& pieces, const std::string& text);   // ':'

// "[ a, b ]"
std::string formatList(const std::vector<std::string>& items);

// Removes leading and trailing white space of the global locale, in place.
void trimText(std::string& text);

}  // namespace osapi
}  // namespace util
