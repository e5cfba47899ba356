/*
 * Samples the worker's process id and CPU times, sends them as a fixed 28-byte body and, in the
 * companion, adds user and system time for the contributor. An event is filled either by collect
 * in the worker or by read in the companion, and toString serves the debug lines of both.
 * Collecting replaces the earlier times instead of adding to them.
 */
#include "agent/multiprocess/CmdSendMetrics.h"

#include <unistd.h>

#include <boost/format.hpp>

#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMetricsContributor.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "util/OsApi.h"
#include "util/Preconditions.h"
#include "util/osapi/IProcess.h"

namespace agent {
namespace multiprocess {

bool CmdSendMetrics::Event::send(IWorkerEventSender* sender) {
    KESTROVA_ASSERT_TEXT(sender != 0, "sender != 0");
    CommandBodyWriter writer(sender->startCommand(commandid::SEND_METRICS));
    writer.reserve(BODY_BYTES);
    // The explicit types pin the widths to 4 + 3 * 8 = 28 bytes, which read takes back in the same
    // order.
    writer.put<std::int32_t>(pid_);
    writer.put<std::uint64_t>(cpuUser_);
    writer.put<std::uint64_t>(cpuSys_);
    writer.put<std::uint64_t>(memUsed_);
    const bool sent = sender->flush();
    if (sent && isWorkerDebugOn(getHandler())) workerDebug(getHandler(), "%s: %s", "send", toString().c_str());
    return sent;
}

void CmdSendMetrics::Event::collect(const boost::shared_ptr<util::OsApi>& osApi) {
    pid_ = static_cast<std::int32_t>(::getpid());
    // The pid is already set here, so an event without an OS interface still names its process,
    // with the times it held before.
    if (!osApi || osApi->getProcess() == nullptr) return;
    // The query fills copies, so one that fails halfway cannot leave a new user time beside an old
    // system time.
    std::uint64_t user = cpuUser_;
    std::uint64_t system = cpuSys_;
    // A failed query is not reported: the next event a second later tries again.
    if (osApi->getProcess()->getCpuTimes(user, system).isSuccess()) {
        cpuUser_ = user;
        cpuSys_ = system;
    }
}

std::string CmdSendMetrics::Event::toString() const {
    return (boost::format("%1%: { pid: %2%, cpuUser: %3%, cpuSys: %4%, memUsed: %5% }") % commandid::SEND_METRICS %
            pid_ % cpuUser_ % cpuSys_ % memUsed_)
        .str();
}

void CmdSendMetrics::Event::reset() {
    pid_ = -1;
    cpuUser_ = 0;
    cpuSys_ = 0;
    memUsed_ = 0;
}

void CmdSendMetrics::Event::read(const apr_byte_t* body, std::size_t length) {
    CommandBodyReader reader(body, length);
    pid_ = reader.get<std::int32_t>();
    cpuUser_ = reader.get<std::uint64_t>();
    cpuSys_ = reader.get<std::uint64_t>();
    memUsed_ = reader.get<std::uint64_t>();
    reader.expectEnd();
}

void CmdSendMetrics::EventReceiver::process(const apr_byte_t* body, std::size_t length) {
    // A fresh event for each frame: if read throws partway, the half-filled one is dropped and
    // nothing reaches the contributor.
    Event event;
    event.read(body, length);
    if (isWorkerDebugOn(handler_)) workerDebug(handler_, "%s: %s", "process", event.toString().c_str());
    // The memory figure is not measured by workers: not passed on.
    if (contributor_ != nullptr) contributor_->contribute(event.getPid(), event.getCpuUser() + event.getCpuSys());
}

std::int32_t CmdSendMetrics::EventReceiver::getCommandId() const { return commandid::SEND_METRICS; }

}  // namespace multiprocess
}  // namespace agent
