/*
 * Tells the companion which sensors a worker placed on a method. The sender writes the method id,
 * the number of names and the names from its set; decode puts them back into a set, and process
 * hands the result to the deployed sensors only once the body has been read to its end. The names
 * travel as plain texts without a CCSID, so sizes and reads use textBytes and text rather than the
 * encoded forms.
 */
#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"

#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "instrumentation/core/IDeployedSensors.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {
// For the debug lines only. No separator goes between the names: ab and c give abc.
std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name;
    return text;
}
}  // namespace

CmdRegisterInstrumentedMethod::Event::Event(IMultiProcessHandler* handler, std::uint64_t methodId,
                                            std::set<std::string> sensorNames)
    : WorkerEventBase(handler), methodId_(methodId), sensorNames_(std::move(sensorNames)) {}

bool CmdRegisterInstrumentedMethod::Event::send(IWorkerEventSender* sender) {
    // The companion always gets at least one name.
    if (sensorNames_.empty()) sensorNames_.insert(std::string());
    // Id 8 and count 4. Names of 2 and 3 bytes add 6 and 7, so that body is 25 bytes; the single
    // empty name of an empty set gives 16.
    std::size_t bodyBytes = 12;
    for (const std::string& name : sensorNames_) bodyBytes += CommandBodyWriter::textBytes(name.size());
    CommandBodyWriter body(sender->startCommand(commandid::REGISTER_INSTRUMENTED_METHOD));
    body.reserve(bodyBytes);
    body.put(methodId_);
    body.put(static_cast<std::uint32_t>(sensorNames_.size()));
    for (const std::string& name : sensorNames_) body.text(name.data(), name.size());
    const bool sent = sender->flush();
    if (sent && isWorkerDebugOn(getHandler())) {
        workerDebug(getHandler(), "CmdRegisterInstrumentedMethod::Event::send Method(Mid=%lx,s='%s'",
                    static_cast<unsigned long>(methodId_), joined(sensorNames_).c_str());
    }
    return sent;
}

CmdRegisterInstrumentedMethod::Decoded CmdRegisterInstrumentedMethod::decode(const apr_byte_t* body,
                                                                             std::size_t length) {
    CommandBodyReader reader(body, length);
    Decoded decoded;
    decoded.methodId = reader.get<std::uint64_t>();
    // An empty name still takes its 4 length bytes, so with 10 bytes left a count of 2 passes and
    // 3 throws.
    const std::uint32_t count = reader.count(CommandBodyWriter::textBytes(0));
    // A name sent twice collapses into one entry, so sensorNames can hold fewer names than count.
    for (std::uint32_t i = 0; i < count; ++i) decoded.sensorNames.insert(reader.text());
    reader.expectEnd();
    return decoded;
}

std::int32_t CmdRegisterInstrumentedMethod::EventReceiver::getCommandId() const {
    return commandid::REGISTER_INSTRUMENTED_METHOD;
}

void CmdRegisterInstrumentedMethod::EventReceiver::process(const apr_byte_t* body, std::size_t length) {
    if (deployedSensors_ == nullptr) {
        util::detail::throwAssertionError("deployedSensors!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    const Decoded decoded = decode(body, length);
    deployedSensors_->registerInstrumentedMethod(decoded.methodId, decoded.sensorNames);
    if (isWorkerDebugOn(handler_)) {
        workerDebug(handler_, "CmdRegisterInstrumentedMethod::EventReceiver::process Method(Mid=%lx,s='%s'",
                    static_cast<unsigned long>(decoded.methodId), joined(decoded.sensorNames).c_str());
    }
}

}  // namespace multiprocess
}  // namespace agent
