// The host's option text and the environment-free merge behind it: any bytes
// must give warnings, never a crash, and leave every field in a valid state;
// giving the same options twice at one priority changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/Configuration.h"
#include "testsupport/DiscardingLog.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    testsupport::DiscardingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    configuration.parseOptionString(text.c_str(), 20);
    configuration.getServerUrls();
    configuration.dump();
    configuration.applyServerOptions(text, 20);

    // The same options given twice at one priority leave what once does.
    testsupport::RecordingLog once;
    testsupport::RecordingLog twice;
    util::FlagRegistry onceFlags;
    util::FlagRegistry twiceFlags;
    agent::Configuration first(&once, agent::AGENT_TYPE_NODEJS, &onceFlags, agent::ProcessGroupFacts());
    agent::Configuration second(&twice, agent::AGENT_TYPE_NODEJS, &twiceFlags, agent::ProcessGroupFacts());
    first.parseOptionString(text.c_str(), 20);
    second.parseOptionString(text.c_str(), 20);
    second.parseOptionString(text.c_str(), 20);
    once.clear();
    twice.clear();
    first.dump();
    second.dump();
    if (once.texts() != twice.texts() || first.getServerUrls() != second.getServerUrls()) std::abort();
    return 0;
}
