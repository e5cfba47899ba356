/*
 * Reads small text files and hands them on in the form the caller wants. The /proc readers are
 * layered: one function opens and reads a path, the next ones build the path, and the rest pass
 * the text to a parser or table splitter. They clear their outputs before the file is opened, so a
 * failed open leaves them empty and not stale. The two helpers at the end work on plain C buffers
 * and share nothing with the rest.
 */
#include "util/osapi/procfs/ProcReaders.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "util/osapi/FileReader.h"

namespace util {
namespace osapi {
namespace procfs {

Result readWholeFile(std::string& text, const std::string& path) {
    text.clear();
    FileReader reader;
    Result result = reader.open(path);
    if (!result.isSuccess()) return result;
    result = reader.parse(text, ' ', 0, 0);
    // Closed whether or not the parse succeeded; the parse result is what the caller gets.
    reader.close();
    return result;
}

Result readProcFile(std::string& text, const std::string& name, const std::string& root) {
    return readWholeFile(text, root + "/proc/" + name);
}

Result readProcessFile(std::string& text, int32_t pid, const std::string& name, const std::string& root) {
    std::string process;
    try {
        process = pid == 0 ? std::string("self") : std::to_string(pid);
    } catch (const std::exception&) {
        // This name matches no process directory, so a failed conversion ends as an ordinary open
        // failure and not as an exception.
        process = "<conversion-exception>";
    }
    return readWholeFile(text, root + "/proc/" + process + "/" + name);
}

Result readProcessFile(std::vector<std::string>& fields, int32_t pid, const std::string& name,
                       const FieldParser& parser, const std::string& root) {
    fields.clear();
    std::string text;
    Result result = readProcessFile(text, pid, name, root);
    if (result.isSuccess()) parser(fields, text);
    return result;
}

Result readProcTable(Table2D& table, const std::string& name, size_t keyIndex, const Splitter& rowSplitter,
                     const Splitter& columnSplitter, const std::string& root) {
    table.clear();
    std::string text;
    Result result = readProcFile(text, name, root);
    // A reading failure skips the split, so the result tells of whichever step failed first.
    if (result.isSuccess()) result = split2D(table, text, keyIndex, rowSplitter, columnSplitter);
    return result;
}

Result readProcTableByKey(Table2D& table, const std::string& name, KeyGenerator keyFunction,
                          const Splitter& rowSplitter, const Splitter& columnSplitter, const std::string& root) {
    table.clear();
    std::string text;
    Result result = readProcFile(text, name, root);
    if (result.isSuccess()) result = split2D(table, text, keyFunction, rowSplitter, columnSplitter);
    return result;
}

Result readProcTableGroups(Table3D& tables, const std::string& name, size_t keyIndex, const Splitter& blockSplitter,
                           const Splitter& rowSplitter, const Splitter& columnSplitter, const std::string& root) {
    tables.clear();
    std::string text;
    Result result = readProcFile(text, name, root);
    if (result.isSuccess()) result = split3D(tables, text, keyIndex, blockSplitter, rowSplitter, columnSplitter);
    return result;
}

void splitStat(std::vector<std::string>& fields, const std::string& text) {
    fields.clear();
    const size_t open = text.find('(');
    // The last ')' ends the name because the name may hold parentheses and blanks itself: "42 (a)
    // b) S 1" gives "42", "a) b", "S" and "1".
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        splitWords(fields, text);
        return;
    }
    // The pid and the command name keep their places even when empty (a
    // process may clear its name), so the kernel's fields keep their numbers.
    for (const std::string& field : {text.substr(0, open), text.substr(open + 1, close - open - 1)}) {
        const size_t begin = field.find_first_not_of(" \t\r\n");
        const size_t end = field.find_last_not_of(" \t\r\n");
        fields.push_back(begin == std::string::npos ? std::string() : field.substr(begin, end - begin + 1));
    }
    std::vector<std::string> rest;
    splitWords(rest, text.substr(close + 1));
    fields.insert(fields.end(), rest.begin(), rest.end());
}

}  // namespace procfs
}  // namespace osapi

bool readFirstLine(const char* path, char* buffer, size_t size) {
    if (path == nullptr || buffer == nullptr || size == 0) return false;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    // fgets takes an int, so larger sizes are capped; it stores at most limit - 1 characters and
    // keeps the line feed if it fits.
    const int limit = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    const bool read = std::fgets(buffer, limit, file) != nullptr;
    std::fclose(file);
    return read;
}

char* trims(char* text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    // Measured after the leading blanks are skipped; a text of blanks alone has length 0 here. The
    // result may point past the start of the buffer.
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\t' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    return text;
}

}  // namespace util
