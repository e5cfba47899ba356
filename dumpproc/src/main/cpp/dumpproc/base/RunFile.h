// A file root makes below a dump directory's descriptor (new, never through a
// link) and fills with what a child sends: each byte taken from the run's
// budget (RunBudget.h), none past its limit. Discarded (removed, its bytes
// given back) unless kept. The creator owns it; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/FileDescriptor.h"

namespace dumpproc {

class RunFile {
public:
    // Nothing is made yet. Requires: directoryFd outlives the file.
    RunFile(int directoryFd, std::string name, uint64_t limit);
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;
    ~RunFile();

    // Creates the file; false when it exists or cannot be made.
    [[nodiscard]] bool create();
    // False, nothing written, past the limit or the budget.
    [[nodiscard]] bool write(const char* data, size_t length);
    // Whole: the file stays.
    void keep();
    // Removed, its bytes given back.
    void discard();
    int descriptor() const { return fd_.get(); }

private:
    int directoryFd_;
    std::string name_;
    uint64_t limit_;
    uint64_t written_ = 0;
    util::FileDescriptor fd_{-1};
    bool kept_ = false;
};

}  // namespace dumpproc
