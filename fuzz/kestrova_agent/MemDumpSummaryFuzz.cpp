// Reads arbitrary "summary.json" texts (any process on the host may write
// one into the world-writable memory-dump directory): a summary is valid
// only as a JSON object naming a dump-writing agent, and then carries the
// memory-dump alert type and the whole text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "agent/supportalert/MemDumpSummaryParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream input(text);
    const agent::supportalert::MemDumpSummary summary = agent::supportalert::MemDumpSummaryParser().parse(input);
    if (summary.valid) {
        if (summary.alertType != 22 || summary.entityType != 1 || summary.description != text) __builtin_trap();
        if (text.find("agentType") == std::string::npos) __builtin_trap();
    }
    return 0;
}
