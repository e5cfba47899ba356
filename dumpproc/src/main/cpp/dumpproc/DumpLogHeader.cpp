/*
 * Writes the opening lines of the dump log from the context, whose start time, names, pids, signal
 * and group must be filled in beforehand.
 */
#include "dumpproc/DumpLogHeader.h"

#include <cstring>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpLog.h"
#include "processgroupid/ProcessGroupId.h"

namespace dumpproc {

void dumpproc_writeDumpLogHeader(const DumpContext& context) {
    dumpproc_dumpLogLine("dumpproc version %s, installer version %s", dumpproc_buildVersionText(),
                         dumpproc_getInstallerVersion().c_str());
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    const struct tm& time = context.startTime;
    const char* signalText = strsignal(context.signal);
    dumpproc_dumpLogLine(
        "%d-%02d-%02d %02d:%02d:%02d UTC: Application '%s', inner pid '%d', outer pid '%d', "
        "signal: '%s' (%d)",
        time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
        context.processName.c_str(), context.pid, context.globalPid, signalText != nullptr ? signalText : "",
        context.signal);
    const processgroupid::ProcessGroupIdResult& group = context.group.get();
    dumpproc_dumpLogLine("process group ID:            0x%016lx", static_cast<unsigned long>(group.groupId));
    dumpproc_dumpLogLine("process group instance ID:   0x%016lx", static_cast<unsigned long>(group.groupInstanceId));
    // The precision stops at the size of groupName, so a name that fills it without a terminating
    // zero is not read past its end.
    dumpproc_dumpLogLine("process group Name:          %.*s", static_cast<int>(sizeof group.groupName),
                         group.groupName);
}

}  // namespace dumpproc
