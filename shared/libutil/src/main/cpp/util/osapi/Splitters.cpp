/*
 * Cuts text at separator characters or at blank lines and passes each piece through one helper
 * that trims it and drops it when empty. Runs of separators therefore add no empty entries, and a
 * piece's index counts only what was kept. Each splitter clears the output list first, so the text
 * must not be an element of that list.
 */
#include "util/osapi/Splitters.h"

#include <locale>

namespace util {
namespace osapi {

namespace {

void keepPiece(std::vector<std::string>& pieces, std::string piece) {
    trimText(piece);
    if (!piece.empty()) pieces.push_back(std::move(piece));
}

void splitAtAnyOf(std::vector<std::string>& pieces, const std::string& text, const char* separators) {
    pieces.clear();
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(separators, start);
        if (at == std::string::npos) {
            keepPiece(pieces, text.substr(start));
            return;
        }
        keepPiece(pieces, text.substr(start, at - start));
        // After a trailing separator, start equals the text's size; substr then yields an empty
        // piece, which is dropped.
        start = at + 1;
    }
}

}  // namespace

void trimText(std::string& text) {
    const std::locale locale;
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(text[begin], locale)) ++begin;
    while (end > begin && std::isspace(text[end - 1], locale)) --end;
    // Text of white space only ends with begin equal to end and becomes empty.
    if (begin != 0 || end != text.size()) text = text.substr(begin, end - begin);
}

void splitLines(std::vector<std::string>& pieces, const std::string& text) { splitAtAnyOf(pieces, text, "\n\r"); }

void splitWords(std::vector<std::string>& pieces, const std::string& text) { splitAtAnyOf(pieces, text, " \n\t\r"); }

// Cuts at each colon, not just the first: "a:b:c" gives three pieces.
void splitColon(std::vector<std::string>& pieces, const std::string& text) { splitAtAnyOf(pieces, text, ":"); }

void splitBlocks(std::vector<std::string>& pieces, const std::string& text) {
    pieces.clear();
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("\n\n", start);
        if (at == std::string::npos) {
            keepPiece(pieces, text.substr(start));
            return;
        }
        keepPiece(pieces, text.substr(start, at - start));
        // With three line feeds in a row, the third starts the next piece and is trimmed away
        // there.
        start = at + 2;
    }
}

std::string formatList(const std::vector<std::string>& items) {
    std::string text = "[ ";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += ", ";
        text += items[i];
    }
    return text + " ]";
}

}  // namespace osapi
}  // namespace util
