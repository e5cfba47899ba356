// The option table: key (lower case) to row, ordered by key, and the parser
// that turns a value text into a row's field. Built afresh by the configuration
// for each merge and used on that thread only.
#pragma once

#include <map>
#include <string>

#include "agent/OptionEntry.h"

namespace util {
class Log;
}

namespace agent {

class OptionTable {
public:
    // Inserting a key that is already present keeps the first row.
    void add(const std::string& key, const OptionEntry& entry);
    // The row of a lower-case key, or null.
    const OptionEntry* find(const std::string& key) const;
    const std::map<std::string, OptionEntry>& getEntries() const { return entries_; }

    // Parses value into the row's field. A bad value leaves the field as it is
    // and writes a warning naming the value in force. Never throws for bad input.
    static void parseValue(const std::string& key, const OptionEntry& entry, const char* value, util::Log* log);

private:
    std::map<std::string, OptionEntry> entries_;
};

}  // namespace agent
