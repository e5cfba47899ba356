// The process-group tests' view of the shared test support: the library's
// log callbacks recorded into a testsupport::RecordingLog (levels 1 severe to
// 4 debug as the library gives them). For tests only.
#pragma once

#include <string>

#include "processgroupid/ProcessGroupIdLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"

using testsupport::ChildResult;
using testsupport::helperPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDirectory;

// Records every line of the library's log while it lives.
class RecordingSink {
public:
    RecordingSink() { processgroupid::processgroupid_setLogCallbacks(nullptr, &RecordingSink::record, this); }
    ~RecordingSink() { processgroupid::processgroupid_setLogCallbacks(nullptr, nullptr, nullptr); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    bool has(int level, const std::string& text) const { return hasLine(std::to_string(level) + ":" + text, false); }
    bool hasPrefix(int level, const std::string& prefix) const {
        return hasLine(std::to_string(level) + ":" + prefix, true);
    }
    std::vector<std::string> texts() const { return log_.texts(); }

private:
    static void record(int level, const char* text, void* context) {
        static_cast<RecordingSink*>(context)->log_.log(level, text);
    }
    bool hasLine(const std::string& wanted, bool prefix) const {
        for (const std::string& line : log_.lines()) {
            if (prefix ? line.compare(0, wanted.size(), wanted) == 0 : line == wanted) return true;
        }
        return false;
    }
    testsupport::RecordingLog log_;
};
