// Collapses the volatile parts of names and paths (versions, dates, build
// numbers, hashes, pod suffixes) into "*" so that deployments of one
// application share a group id.
#include <cstring>

#include "processgroupid/CalculationContext.h"

namespace processgroupid {

namespace {

// The C locale's classes; bytes of 0x80 and above are neither.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces text[start, end) by one "*"; the text never grows.
void collapse(char* text, size_t start, size_t end) {
    text[start] = '*';
    std::memmove(text + start + 1, text + end, std::strlen(text + end) + 1);
}

bool mayStartHexRun(const char* text, size_t i) {
    if (i == 0) return true;
    char previous = text[i - 1];
    return previous == 'x' || previous == 'X' || (!isLetter(previous) && !isHexDigit(previous));
}

void collapseHexRuns(char* text) {
    size_t i = 0;
    while (text[i] != '\0') {
        if (!isHexDigit(text[i]) || !mayStartHexRun(text, i)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (isHexDigit(text[end])) ++end;
        if (end - i >= 4 && !isLetter(text[end])) {
            collapse(text, i, end);
            end = i + 1;
        }
        // Resume after the character that ended the run.
        i = text[end] != '\0' ? end + 1 : end;
    }
}

bool isNumberPart(char c) { return isDigit(c) || c == '*'; }

void collapseNumberRuns(char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (!isNumberPart(text[i])) continue;
        size_t end = i;
        while (isNumberPart(text[end]) || (text[end] == '.' && isNumberPart(text[end + 1]))) ++end;
        collapse(text, i, end);
    }
}

}  // namespace

void processgroupid_removeIds(char* text) {
    if (text == nullptr) return;
    collapseHexRuns(text);
    collapseNumberRuns(text);
}

}  // namespace processgroupid
