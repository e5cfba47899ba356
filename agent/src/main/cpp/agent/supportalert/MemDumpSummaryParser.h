// The summary "summary.json" of a memory dump: a JSON object whose
// "agentType" must name one of the agents that write dumps ("nodejs" among
// them); its version, command line and process group name go into the
// alert. Stateless; any thread.
#pragma once

#include "agent/supportalert/SummaryParserInterface.h"

namespace agent {
namespace supportalert {

class MemDumpSummaryParser : public SummaryParserInterface {
public:
    // Not valid for a stream in a failed state, text that is not one JSON
    // object, or another agent type.
    MemDumpSummary parse(std::istream& input) override;
};

}  // namespace supportalert
}  // namespace agent
