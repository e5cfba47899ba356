// A MASTER and three forked WORKERs against the test monitoring server: each
// registers and traces 1000 methods of its own, and everything reaches the
// server through the companion alone; the companion answers the server's
// method-metadata and deployed-sensors requests for the workers' methods.
// Then the companion is killed and a worker traces on with a bounded queue.
// Prints key=value lines; exit 0 when it got that far.
#include <signal.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "../PathAgentTestSupport.h"
#include "agent/AgentSettings.h"
#include "agent/multiprocess/CompanionProcess.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "instrumentation/core/IDeployedSensors.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "protocols/messages.pb.h"
#include "protocols/messages/deployedsensors.pb.h"
#include "testsupport/ForkHelpers.h"

namespace {

constexpr int PATHS = 1000;

std::uint64_t methodIdOf(int process, int index) {
    return 0x100000ULL * (process + 1) + static_cast<std::uint64_t>(index);
}

// Registers and traces this process's methods; the number traced.
int traceMethods(pathagenttest::TestPathAgent& agent, int process) {
    int traced = 0;
    for (int index = 0; index < PATHS; ++index) {
        const std::uint64_t id = methodIdOf(process, index);
        agent.getMethodRegistry().addMethod(boost::make_shared<instrumentation::core::DefaultMethodDesciptor>(
            "m" + std::to_string(process) + "_" + std::to_string(index), 1209, id));
        agent.getDeployedSensors().registerInstrumentedMethod(id, {"sensor" + std::to_string(process), "common"});
        traced += pathagenttest::traceOnePath(agent.requireCorrelation(), id) ? 1 : 0;
    }
    // One method without sensors.
    const std::uint64_t bare = methodIdOf(process, PATHS);
    agent.getMethodRegistry().addMethod(
        boost::make_shared<instrumentation::core::DefaultMethodDesciptor>("bare", 1209, bare));
    agent.getDeployedSensors().registerInstrumentedMethod(bare, {});
    return traced;
}

// Generous: under a sanitizer on a loaded machine the companion forwards the
// 4000 sub-paths and answers the requests slowly; a deadline only ends a
// failing run.
constexpr std::chrono::seconds ARRIVAL_DEADLINE(120);

// Blocks until the parent closes the pipe's writing end.
void awaitRelease(int readEnd) {
    char byte = 0;
    while (::read(readEnd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main() {
    testserver::TestServer server;
    pathagenttest::scriptServerId(server);
    server.start();
    agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
    settings.installForkHandlers = true;
    settings.multiProcess = true;
    auto master = std::make_unique<pathagenttest::TestPathAgent>(server.url(), settings);
    static_cast<void>(master->initialize());
    master->terminateIfRequested();
    agent::multiprocess::MultiProcessHandler* handler = master->getConcreteMultiProcessHandler();
    if (!handler->waitForCompanionInitialization(30000)) return 2;
    if (!master->awaitServerId()) return 3;
    const pid_t companion = handler->getCompanion()->getCompanionPid();
    std::fflush(stdout);

    // The workers live until every sub-path has reached the server: one that
    // ended earlier would take what its sender had not handed on yet.
    int release[2];
    if (::pipe(release) != 0) return 4;
    std::vector<pid_t> workers;
    for (int process = 1; process <= 3; ++process) {
        workers.push_back(testsupport::forkChild([&master, process, &release] {
            ::close(release[1]);
            const int traced = traceMethods(*master, process);
            std::printf("worker%d traced=%d\n", process, traced);
            std::fflush(stdout);
            awaitRelease(release[0]);
            return 0;
        }));
    }
    ::close(release[0]);
    const int masterTraced = traceMethods(*master, 0);

    // Every sub-path once.
    std::set<std::string> subPaths;
    std::size_t subPathRecords = 0;
    const auto deadline = std::chrono::steady_clock::now() + ARRIVAL_DEADLINE;
    do {
        subPaths.clear();
        subPathRecords = 0;
        for (const std::string& record : server.records()) {
            if (pathagenttest::field(record, "contentType") != "SUB_PATH") continue;
            ++subPathRecords;
            subPaths.insert(pathagenttest::content(record));
        }
        if (subPathRecords >= 4 * PATHS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    ::close(release[1]);
    int workersDone = 0;
    for (pid_t worker : workers)
        workersDone += testsupport::waitForChild(worker, std::chrono::seconds(60)).exitedWith(0);
    std::printf("masterTraced=%d workersDone=%d subPathRecords=%zu distinct=%zu\n", masterTraced, workersDone,
                subPathRecords, subPaths.size());

    // The companion knows every process's methods.
    protocols::messages::MethodMetaDataRequest request;
    for (int process = 0; process <= 3; ++process) {
        request.add_id(methodIdOf(process, 0));
        request.add_id(methodIdOf(process, PATHS - 1));
    }
    server.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__METHOD_METADATA_RESOLUTION,
                                     request.SerializeAsString(), master->getAgentId());
    const std::string answer = pathagenttest::awaitRecord(
        server,
        [](const std::string& record) {
            return pathagenttest::field(record, "contentType") == "METHOD_METADATA_RESOLUTION" &&
                   pathagenttest::field(record, "mepType") == "RESPONSE";
        },
        ARRIVAL_DEADLINE);
    protocols::messages::MethodMetaDataResponse response;
    int known = 0;
    if (google::protobuf::util::JsonStringToMessage(pathagenttest::content(answer), &response).ok()) {
        for (const protocols::messages::MethodMetaDataContent& method : response.methodmetadata()) {
            known += method.methodname().value() != "<unknown>" ? 1 : 0;
        }
    }
    std::printf("methodsAnswered=%d of %d\n", known, request.id_size());
    server.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__DEPLOYED_SENSORS, std::string(),
                                     master->getAgentId());
    const std::string sensors = pathagenttest::awaitRecord(
        server,
        [](const std::string& record) {
            return pathagenttest::field(record, "contentType") == "DEPLOYED_SENSORS" &&
                   pathagenttest::field(record, "mepType") == "RESPONSE";
        },
        ARRIVAL_DEADLINE);
    protocols::messages::deployedsensors::DeployedSensorsResponse deployed;
    int withSensors = 0;
    int emptyName = 0;
    if (google::protobuf::util::JsonStringToMessage(pathagenttest::content(sensors), &deployed).ok()) {
        for (const auto& method : deployed.instrumentedmethod()) {
            // "m<process>_<index>"
            const std::string& name = method.methodmetadata().methodname().value();
            const std::string process = name.substr(1, name.find('_') - 1);
            if (method.sensor_size() == 2 && method.sensor(0).value() == "common" &&
                method.sensor(1).value() == "sensor" + process) {
                ++withSensors;
            }
            if (method.sensor_size() == 1 && method.sensor(0).value().empty()) ++emptyName;
        }
    }
    std::printf("sensorsAnswered=%d emptyAsOneEmptyName=%d\n", withSensors, emptyName);
    std::fflush(stdout);

    // Without the companion a worker traces on; its queue stays bounded.
    std::fflush(stdout);
    ::kill(companion, SIGKILL);
    static_cast<void>(testsupport::waitForChild(companion, std::chrono::seconds(10)));
    const pid_t lonely = testsupport::forkChild([&master, handler] {
        int traced = 0;
        for (int round = 0; round < 20; ++round) traced += traceMethods(*master, 4 + round);
        // Commands are refused and sub-paths released; what it can trace
        // depends on the sampling the companion no longer rolls over.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        agent::multiprocess::WorkerEventQueue* queue = handler->getEventQueue();
        const std::size_t waiting = queue != nullptr ? queue->incomingSize() : 0;
        std::printf("afterCompanion ranOn=%d bounded=%d\n", traced > 0 ? 1 : 0,
                    waiting <= agent::multiprocess::WorkerEventQueue::CAPACITY ? 1 : 0);
        std::fflush(stdout);
        return 0;
    });
    const bool lonelyDone = testsupport::waitForChild(lonely, std::chrono::seconds(120)).exitedWith(0);
    std::printf("lonelyDone=%d\n", lonelyDone ? 1 : 0);
    std::fflush(stdout);
    master.reset();
    server.stop();
    return 0;
}
