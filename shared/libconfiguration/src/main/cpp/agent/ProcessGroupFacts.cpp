/*
 * Copies two facts out of the process-group library's result into a value that does not depend on
 * that result afterwards.
 */
#include "agent/ProcessGroupFacts.h"

#include "processgroupid/OwnedResult.h"

namespace agent {

ProcessGroupFacts ProcessGroupFacts::forCurrentProcess() {
    const processgroupid::OwnedResult result(processgroupid::processgroupid_getForCurrentProcess());
    ProcessGroupFacts facts;
    // An invalid result leaves the name empty, while the standalone flag is still taken from it.
    if (!result->invalid) facts.groupName = result->groupName;
    facts.standalone = result->standalone != 0;
    return facts;
}

}  // namespace agent
