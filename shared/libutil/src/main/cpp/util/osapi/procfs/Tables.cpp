/*
 * Cuts text into rows and rows into columns, and files each row under a key taken from it. The
 * stored row is whole, key column included, so with key index 0 the value sits at index 1. A later
 * row with the same key replaces the earlier one. Exceptions from splitters or key functions come
 * back as a failed Result, and rows or blocks stored before them stay in the output.
 */
#include "util/osapi/procfs/Tables.h"

#include <exception>

#include <boost/format.hpp>

namespace util {
namespace osapi {
namespace procfs {

namespace {

void fillByIndex(Table2D& table, const std::string& data, size_t keyIndex, const Splitter& rowSplitter,
                 const Splitter& columnSplitter) {
    std::vector<std::string> rows;
    rowSplitter(rows, data);
    Row columns;
    for (const std::string& row : rows) {
        // The same vector serves every row, so a column splitter has to replace its content and
        // not append to it.
        columnSplitter(columns, row);
        // A row without a column at keyIndex is dropped silently; index 0 drops only empty rows.
        if (columns.size() <= keyIndex) continue;
        const std::string key = columns[keyIndex];
        table[key] = columns;
    }
}

}  // namespace

Result split2D(Table2D& table, const std::string& data, size_t keyIndex, const Splitter& rowSplitter,
               const Splitter& columnSplitter) {
    table.clear();
    try {
        fillByIndex(table, data, keyIndex, rowSplitter, columnSplitter);
    } catch (const std::exception& e) {
        return Result((boost::format("split2D(map,data,keyIndex..) failed: %s") % e.what()).str());
    }
    return Result();
}

Result split2D(Table2D& table, const std::string& data, KeyGenerator keyGenFunc, const Splitter& rowSplitter,
               const Splitter& columnSplitter) {
    table.clear();
    try {
        std::vector<std::string> rows;
        rowSplitter(rows, data);
        Row columns;
        std::string key;
        for (const std::string& row : rows) {
            columnSplitter(columns, row);
            if (columns.empty()) continue;
            // Cleared for each row, so a generator that writes nothing skips its row and does not
            // reuse the previous key.
            key.clear();
            keyGenFunc(columns, key);
            if (key.empty()) continue;
            table[key] = columns;
        }
    } catch (const std::exception& e) {
        return Result((boost::format("split2D(map,data,keyGenFunc..) failed: %s") % e.what()).str());
    }
    return Result();
}

Result split3D(Table3D& tables, const std::string& data, size_t keyIndex, const Splitter& blockSplitter,
               const Splitter& rowSplitter, const Splitter& columnSplitter) {
    tables.clear();
    try {
        std::vector<std::string> blocks;
        blockSplitter(blocks, data);
        for (const std::string& block : blocks) {
            Table2D table;
            fillByIndex(table, block, keyIndex, rowSplitter, columnSplitter);
            // Blocks without a usable row are left out, so the number of tables counts filled
            // blocks only; the CPU module falls back on that number.
            if (!table.empty()) tables.push_back(std::move(table));
        }
    } catch (const std::exception& e) {
        return Result((boost::format("split3D(map,data,keyIndex..) failed: %s") % e.what()).str());
    }
    return Result();
}

}  // namespace procfs
}  // namespace osapi
}  // namespace util
