// The host's option text and the environment-free merge behind it: any bytes
// must give warnings, never a crash, and leave every field in a valid state;
// giving the same options twice at one priority changes nothing more; a token
// planted among the bytes reaches no log line as the agent's log writes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/Configuration.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

namespace {

const std::string PLANTED_TOKEN = "Qk7rZp2xWm9bLt4vHs8dNc3f";

// Whether a line, as the agent's log would write it, shows six characters of the token.
bool showsToken(std::string line) {
    util::secrets::redact(line);
    for (std::size_t i = 0; i + 6 <= PLANTED_TOKEN.size(); ++i) {
        if (line.find(PLANTED_TOKEN.substr(i, 6)) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    util::secrets::clearForTest();
    // The token as an item of its own at a place the input chooses.
    std::string planted = text;
    planted.insert(size == 0 ? 0 : data[0] % (size + 1), ",tenanttoken=" + PLANTED_TOKEN + ",");
    testsupport::RecordingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    configuration.parseOptionString(planted.c_str(), 20);
    configuration.getServerUrls();
    configuration.dump();
    configuration.applyServerOptions(text, 20);
    for (const std::string& line : log.lines()) {
        if (showsToken(line)) std::abort();
    }
    util::secrets::clearForTest();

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
