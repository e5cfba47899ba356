// The directive file over arbitrary bytes: parsed, then applied to a
// configuration (a file without a server ends in the configuration's
// exception). Read from a file it gives the very directives its text gives.
// Held secret values are cleared per input, so that one input's result does
// not depend on the inputs before it and memory does not grow over a campaign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/ScratchDirectory.h"
#include "agent/Configuration.h"
#include "agent/config/ConfigException.h"
#include "agent/config/DirectiveFile.h"
#include "testsupport/DiscardingLog.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    util::secrets::clearForTest();
    testsupport::DiscardingLog log;
    const std::string text(reinterpret_cast<const char*>(data), size);
    agent::config::DirectiveFile file;
    file.parseText(text, "standalone.conf", &log);
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    try {
        configuration.applyDirectives(file.getRoot(), -1);
    } catch (const agent::config::ConfigException&) {
        // no server directive
    }

    agent::config::DirectiveFile fromFile;
    fromFile.parse(fuzzsupport::scratchFile("standalone.conf", data, size), &log);
    testsupport::RecordingLog textDump;
    testsupport::RecordingLog fileDump;
    file.dump(&textDump, util::Log::LOG_INFO);
    fromFile.dump(&fileDump, util::Log::LOG_INFO);
    if (textDump.texts() != fileDump.texts()) std::abort();
    return 0;
}
