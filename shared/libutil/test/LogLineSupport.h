// Checks the fixed prefix of agent log lines ("<stamp> UTC [<thread>] ") in
// tests, without std::regex.
#pragma once

#include <cctype>
#include <string>

namespace logtest {

// Matches text against a shape where 'd' is a decimal digit, 'h' a lower-case
// hexadecimal digit and every other character stands for itself.
inline bool matchesShape(const std::string& text, size_t offset, const std::string& shape) {
    if (text.size() < offset + shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[offset + i]);
        if (shape[i] == 'd') {
            if (!std::isdigit(c)) return false;
        } else if (shape[i] == 'h') {
            if (!std::isdigit(c) && (c < 'a' || c > 'f')) return false;
        } else if (shape[i] != text[offset + i]) {
            return false;
        }
    }
    return true;
}

const std::string linePrefixShape = "dddd-dd-dd dd:dd:dd.ddd UTC [hhhhhhhh] ";

// The line without its stamp and thread part, or "<bad prefix> line" when the
// prefix does not have the shape of a default log line.
inline std::string body(const std::string& line) {
    if (!matchesShape(line, 0, linePrefixShape)) return "<bad prefix> " + line;
    return line.substr(linePrefixShape.size());
}

}  // namespace logtest
