// What most queue tests need: an APR pool for the queue mutex, a recording
// log and a test clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeClock.h"
#include "ScriptedQueue.h"
#include "mqcomm/MQException.h"
#include "testsupport/RecordingLog.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"

namespace mqtest {

// The MQException that the call throws (a failure when it throws none).
template <class Call>
mqcomm::MQException thrownBy(Call call) {
    try {
        call();
    } catch (const mqcomm::MQException& e) {
        return e;
    }
    ADD_FAILURE() << "no MQException";
    return mqcomm::MQException(0, "", "");
}

class QueueFixture : public ::testing::Test {
protected:
    std::unique_ptr<ScriptedQueue> makeQueue(uint64_t capacity, int32_t pid = 4711, bool debug = false) {
        return std::unique_ptr<ScriptedQueue>(
            new ScriptedQueue(pool_.get(), &log_, capacity, pid, debug ? debugFlag() : nullptr, &clock_));
    }
    util::FlagRegistry::BoolHandle debugFlag() {
        util::FlagRegistry::BoolHandle flag = flags_.getBoolFlag("debugSocketPipeLogNative", false);
        flags_.setBoolFlag("debugSocketPipeLogNative", true, false, 0);
        return flag;
    }

    util::AprPool pool_;
    testsupport::RecordingLog log_;
    FakeClock clock_;
    util::FlagRegistry flags_;
};

}  // namespace mqtest
