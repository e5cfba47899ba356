// The shared line for an exception stopped at an entry point: its two forms,
// and nothing without a log or below its threshold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "agent/communication/LogUnexpectedException.h"
#include "testsupport/RecordingLog.h"
#include "util/AprException.h"

namespace {

using ::testing::IsEmpty;

// One row of the test: what gets thrown, the threshold of the recording log, and the lines that
// log must hold afterwards.
struct ExceptionCase {
    const char* name;
    std::function<void()> thrower;
    int threshold;  // -1: no log
    std::vector<std::string> lines;
};

TEST(LogUnexpectedExceptionTest, BothFormsWithAndWithoutALog) {
    const auto standard = [] { throw std::runtime_error("went wrong"); };
    // The row built on this expects "reading" followed by the system's text for APR_ENOENT, and
    // nothing about where the exception was created.
    const auto ours = [] { throw util::AprException(APR_ENOENT, "reading"); };
    const auto other = [] { throw 42; };
    const std::vector<ExceptionCase> cases = {
        {"standard", standard, util::Log::LOG_FINEST, {"5:Unexpected exception isNginxAgent: went wrong"}},
        {"ours without its location",
         ours,
         util::Log::LOG_WARNING,
         {"5:Unexpected exception isNginxAgent: reading: No such file or directory"}},
        {"non-standard", other, util::Log::LOG_INFO, {"5:Unexpected non-standard exception isNginxAgent"}},
        {"standard, warnings left out", standard, util::Log::LOG_SEVERE, {}},
        {"non-standard, warnings left out", other, util::Log::LOG_SEVERE, {}},
        {"standard, no log", standard, -1, {}},
        {"non-standard, no log", other, -1, {}},
    };
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative threshold leaves the pointer null, so those rows show just that the call
        // returns normally without a log.
        std::unique_ptr<testsupport::RecordingLog> log(c.threshold < 0 ? nullptr
                                                                       : new testsupport::RecordingLog(c.threshold));
        try {
            c.thrower();
        } catch (...) {
            // The exception is not an argument: the function has to find the one being handled, so
            // the call must stand inside the catch block.
            agent::communication::logUnexpectedException(log.get(), "isNginxAgent");
        }
        if (log) {
            // Whole lists are compared, so a second line would fail the row as much as a missing
            // one.
            EXPECT_EQ(c.lines, log->lines());
        }
    }
    // Outside a handler there is nothing to log, and nothing ends the process.
    testsupport::RecordingLog log;
    // A bare rethrow with no exception in flight would call std::terminate, so the function has to
    // notice that case first.
    agent::communication::logUnexpectedException(&log, "isNginxAgent");
    EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
