#include "agent/ProcessGroupFacts.h"

#include "processgroupid/ProcessGroupId.h"

namespace agent {

ProcessGroupFacts ProcessGroupFacts::forCurrentProcess() {
    processgroupid::ProcessGroupIdResult result = processgroupid::processgroupid_getForCurrentProcess();
    ProcessGroupFacts facts;
    if (!result.invalid) facts.groupName = result.groupName;
    facts.standalone = result.standalone != 0;
    processgroupid::processgroupid_freeResult(&result);
    return facts;
}

}  // namespace agent
