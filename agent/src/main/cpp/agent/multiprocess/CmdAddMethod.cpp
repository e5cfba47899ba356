/*
 * Carries a worker's method descriptor to the companion as one frame and rebuilds it there. The
 * sending side sizes the body, appends the fields to the sender's buffer and flushes; the
 * receiving side decodes the whole body before it adds the method to the registry. The write order
 * in send and the read order in decode form one format: nothing in the body tags a field, so a
 * change to one needs the same change in the other.
 */
#include "agent/multiprocess/CmdAddMethod.h"

#include <vector>

#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {
// Id 8, flags 3, five empty texts of 6 bytes each (length 4, CCSID 2) and the parameter count 4:
// 45 bytes before any characters.
constexpr std::size_t FIXED_BODY_BYTES = 8 + 3 + 5 * CommandBodyWriter::encodedTextBytes(0) + 4;
}  // namespace

// The descriptor is shared, so it stays alive while the event waits for the thread that sends it.
CmdAddMethod::Event::Event(IMultiProcessHandler* handler,
                           boost::shared_ptr<instrumentation::core::MethodDescriptor> descriptor)
    : WorkerEventBase(handler), descriptor_(std::move(descriptor)) {}

bool CmdAddMethod::Event::send(IWorkerEventSender* sender) {
    if (!descriptor_) util::detail::throwAssertionError("descriptor!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    const instrumentation::core::MethodDescriptor& method = *descriptor_;
    const util::EncodedString returnType = method.getReturnType();
    std::vector<util::EncodedString> parameterTypes;
    method.getParameterTypes(parameterTypes);
    // Five texts of 22 bytes together give 45 + 22 = 67; one parameter type of 3 bytes adds 4 + 3
    // + 2 = 9, so 76. The sum only sizes the reservation: too small a value would cost a
    // reallocation, not change the frame.
    std::size_t bodyBytes = FIXED_BODY_BYTES + method.getClassName().length() + method.getMethodName().length() +
                            method.getFileName().length() + method.getBasePath().length() + returnType.length();
    for (const util::EncodedString& type : parameterTypes)
        bodyBytes += CommandBodyWriter::encodedTextBytes(type.length());

    CommandBodyWriter body(sender->startCommand(commandid::ADD_METHOD));
    body.reserve(bodyBytes);
    body.put(method.getMethodId());
    // put writes as many bytes as its argument's type has, so the cast fixes each flag at the one
    // byte decode reads.
    body.put(static_cast<std::uint8_t>(method.hasNoParameters() ? 1 : 0));
    body.put(static_cast<std::uint8_t>(method.hasNoReturnValue() ? 1 : 0));
    body.put(static_cast<std::uint8_t>(method.isAgentMethod() ? 1 : 0));
    body.text(method.getClassName());
    body.text(method.getMethodName());
    body.text(method.getFileName());
    body.text(method.getBasePath());
    body.text(returnType);
    // Cast to 32 bits because count() reads four bytes; a wider size_t would shift the types
    // behind it.
    body.put(static_cast<std::uint32_t>(parameterTypes.size()));
    for (const util::EncodedString& type : parameterTypes) body.text(type);

    const bool sent = sender->flush();
    if (sent && isWorkerDebugOn(getHandler())) {
        workerDebug(getHandler(), "CmdAddMethod::Event::send Method(Mid=%lx,C='%s',M='%s',F='%s') %s",
                    static_cast<unsigned long>(method.getMethodId()), method.getClassName().text().c_str(),
                    method.getMethodName().text().c_str(), method.getFileName().text().c_str(),
                    getHandler()->processTypeText().c_str());
    }
    return sent;
}

CompanionMethodDescriptor::Fields CmdAddMethod::decode(const apr_byte_t* body, std::size_t length) {
    CommandBodyReader reader(body, length);
    CompanionMethodDescriptor::Fields fields;
    fields.methodId = reader.get<std::uint64_t>();
    fields.noParameters = reader.get<std::uint8_t>() != 0;
    fields.noReturnValue = reader.get<std::uint8_t>() != 0;
    fields.agentMethod = reader.get<std::uint8_t>() != 0;
    fields.className = reader.encodedText();
    fields.methodName = reader.encodedText();
    fields.fileName = reader.encodedText();
    fields.basePath = reader.encodedText();
    fields.returnType = reader.encodedText();
    // Each type needs at least 6 bytes, so with 20 bytes left a count of 3 passes and 4 throws,
    // before the reserve below could ask for memory on a false count.
    const std::uint32_t parameterCount = reader.count(CommandBodyWriter::encodedTextBytes(0));
    fields.parameterTypes.reserve(parameterCount);
    for (std::uint32_t i = 0; i < parameterCount; ++i) fields.parameterTypes.push_back(reader.encodedText());
    reader.expectEnd();
    return fields;
}

std::int32_t CmdAddMethod::EventReceiver::getCommandId() const { return commandid::ADD_METHOD; }

void CmdAddMethod::EventReceiver::process(const apr_byte_t* body, std::size_t length) {
    if (methodRegistry_ == nullptr) {
        util::detail::throwAssertionError("methodRegistry!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    // A malformed body throws here, before the registry is touched.
    boost::shared_ptr<CompanionMethodDescriptor> descriptor(new CompanionMethodDescriptor(decode(body, length)));
    methodRegistry_->addMethod(descriptor);
    if (isWorkerDebugOn(handler_)) {
        workerDebug(handler_, "CmdAddMethod::EventReceiver::process Method(Mid=%lx,C='%s',M='%s',F='%s') %s",
                    static_cast<unsigned long>(descriptor->getMethodId()), descriptor->getClassName().text().c_str(),
                    descriptor->getMethodName().text().c_str(), descriptor->getFileName().text().c_str(),
                    handler_->processTypeText().c_str());
    }
}

}  // namespace multiprocess
}  // namespace agent
