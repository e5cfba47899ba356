/*
 * Builds the line piece by piece, leaving out the symbol or source part when it is unknown.
 */
#include "util/stacktrace/StackFrame.h"

#include <sstream>

namespace util {
namespace stacktrace {

namespace {

// The result may refer to scratch, so it must be used before the next call with the same scratch.
const std::string& pathText(const std::string& path, bool fullPaths, std::string& scratch) {
    if (fullPaths) return path;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    scratch = path.substr(slash + 1);
    return scratch;
}

}  // namespace

std::string formatFrame(const StackFrame& frame, bool fullPaths) {
    std::ostringstream text;
    std::string scratch;
    text << pathText(frame.module, fullPaths, scratch);
    text << std::hex;
    if (!frame.symbol.empty() && frame.symbolAddress != 0) {
        // Address 0x401136 with symbol main at 0x401130, in app loaded at 0x400000, gives
        // "app(main+0x6) [0x1136]".
        text << "(" << frame.symbol << "+0x" << (frame.programCounter - frame.symbolAddress) << ")";
    }
    text << " [0x" << (frame.programCounter - frame.moduleBase) << "]";
    if (!frame.sourceFile.empty()) {
        text << " " << pathText(frame.sourceFile, fullPaths, scratch);
        if (frame.line != 0) text << ":" << std::dec << frame.line;
    }
    return text.str();
}

}  // namespace stacktrace
}  // namespace util
