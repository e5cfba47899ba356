// The one-pass aging of a directory: list its entries (links not followed),
// filter, sort, select and hand each selected entry to a remover. Policies
// derive and supply the order and the decisions. Made on the caller's stack
// for one pass; one thread.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/supportalert/fileAging/AgingEntry.h"
#include "agent/supportalert/fileAging/FileAgingInterface.h"

namespace agent {
namespace supportalert {
namespace fileAging {

class FileAging : public FileAgingInterface, private boost::noncopyable {
public:
    // A directory that cannot be opened is an empty pass; a failing read
    // throws util::AprException (nothing is removed then).
    void checkDir(const std::string& directory, RemoveInterface& remover) override;

protected:
    virtual bool acceptEntry(const AgingEntry&) { return true; }
    // Strict weak order of the listed entries.
    virtual bool sortsBefore(const AgingEntry& a, const AgingEntry& b) = 0;
    virtual bool acceptName(const std::string&, bool /*isDirectory*/) { return true; }
    virtual bool shouldRemove(const AgingEntry& entry) = 0;
    // The entries to remove, in the sorted order.
    virtual std::vector<AgingEntry> selectForRemoval(const std::vector<AgingEntry>& sorted) { return sorted; }
    // After an entry is really gone.
    virtual void removed(const AgingEntry&) {}

    std::vector<AgingEntry> listEntries(const std::string& directory);
    void removeSelected(const std::vector<AgingEntry>& selected, RemoveInterface& remover);
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
