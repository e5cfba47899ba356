/*
 * Looks up a key in a parsed table and converts one column of its row, either with a parser given
 * by the caller or lexically. A missing key or a row that is too short becomes a failure result
 * that names the key. The memory size parser has the signature of such a parser, so it can be
 * passed straight to the first lookup.
 */
#include "util/osapi/ReadMap.h"

#include <cstdlib>
#include <vector>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "util/osapi/ErrorText.h"
#include "util/osapi/Splitters.h"

namespace util {
namespace osapi {

namespace {

template <class Value>
Result readLexical(Value& value, const procfs::Table2D& table, const std::string& key, size_t column) {
    // Checking the row's size before indexing matters because the splitters drop empty pieces, so
    // rows differ in length.
    const auto row = table.find(key);
    if (row == table.end() || row->second.size() <= column) return Result(readFailedMessage("readMap", key));
    // Converting into a local leaves the caller's value untouched on failure, unlike the parser
    // overload, which resets it to 0 first.
    Value converted;
    if (!boost::conversion::try_lexical_convert(row->second[column], converted)) {
        return Result(conversionFailedMessage("readMap", key));
    }
    value = converted;
    return Result();
}

}  // namespace

Result readMap(const ValueParser& parser, uint64_t& value, const procfs::Table2D& table, const std::string& key) {
    value = 0;
    const auto row = table.find(key);
    if (row == table.end() || row->second.size() < 2) {
        return Result(
            (boost::format("Could not determine data for '%1%': %2%") % key % readFailedMessage("readMap", key)).str());
    }
    // On a parse failure the value stays as the parser left it, which need not be 0.
    const Result parsed = parser(value, row->second[1]);
    if (!parsed.isSuccess()) {
        return Result((boost::format("Failed to convert value of '%1%': %2%") % key % parsed).str());
    }
    return Result();
}

Result readMap(uint64_t& value, const procfs::Table2D& table, const std::string& key, size_t column) {
    return readLexical(value, table, key, column);
}

Result readMap(int32_t& value, const procfs::Table2D& table, const std::string& key, size_t column) {
    return readLexical(value, table, key, column);
}

Result parseMemoryValue(uint64_t& value, const std::string& text) {
    value = 0;
    std::vector<std::string> words;
    splitWords(words, text);
    if (words.empty()) return Result((boost::format("Invalid value string '%1%'") % text).str());
    // Sign-extended like the C conversion; digits beyond the int range saturate
    // instead of being undefined.
    const long long number = std::strtoll(words[0].c_str(), nullptr, 10);
    uint64_t parsed = static_cast<uint64_t>(number);
    // An unsupported unit leaves the bare number behind.
    value = parsed;
    // "2048 kB" splits into "2048" and "kB" and gives 2048 * 1024 = 2097152. A lone "2048" stays
    // 2048, and "12 pages" fails but leaves 12 in the value.
    if (words.size() > 1) {
        std::string unit = words[1];
        for (char& c : unit) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (unit == "kb") {
            parsed *= 1024ULL;
        } else if (unit == "mb") {
            parsed *= 1048576ULL;
        } else if (unit == "gb") {
            parsed *= 1073741824ULL;
        } else {
            return Result((boost::format("Unsupported unit '%1%'") % words[1]).str());
        }
    }
    value = parsed;
    return Result();
}

}  // namespace osapi
}  // namespace util
