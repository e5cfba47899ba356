/*
 * Moves one cached string and its hash from a worker to the companion's string cache. The hash
 * travels with the text and is passed to the cache as received, not computed again here. Both
 * directions keep one field order, hash, text, CCSID, and the receiver builds the string only
 * after the whole body has been accounted for.
 */
#include "agent/multiprocess/CmdPutString.h"

#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "util/IStringCache.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

CmdPutString::Event::Event(IMultiProcessHandler* handler, std::uint64_t hash,
                           std::shared_ptr<const util::HashableString> value)
    : WorkerEventBase(handler), hash_(hash), value_(std::move(value)) {}

bool CmdPutString::Event::send(IWorkerEventSender* sender) {
    // Both checks come before startCommand, so a failed one leaves no command begun in the sender.
    if (!value_) util::detail::throwAssertionError("value!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    if (sender == nullptr) util::detail::throwAssertionError("sender!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    CommandBodyWriter body(sender->startCommand(commandid::PUT_STRING));
    // 8 for the hash, 4 for the length and 2 for the CCSID make 14, so a text of 5 bytes reserves
    // 19.
    body.reserve(bodyBytes(value_->length()));
    body.put(hash_);
    body.text(value_->data(), value_->length(), value_->getCcsid());
    const bool sent = sender->flush();
    if (sent && isWorkerDebugOn(getHandler())) {
        workerDebug(getHandler(), "CmdPutString::Event::send String(%016lx) String(len=%lu,'%s') %s",
                    static_cast<unsigned long>(hash_), static_cast<unsigned long>(value_->length()),
                    value_->text().c_str(), getHandler()->processTypeText().c_str());
    }
    return sent;
}

std::int32_t CmdPutString::EventReceiver::getCommandId() const { return commandid::PUT_STRING; }

void CmdPutString::EventReceiver::process(const apr_byte_t* body, std::size_t length) {
    if (stringCache_ == nullptr) {
        util::detail::throwAssertionError("stringCache!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    CommandBodyReader reader(body, length);
    const std::uint64_t hash = reader.get<std::uint64_t>();
    // Text and CCSID are read in separate statements because the evaluation order of constructor
    // arguments is not fixed, and the reads must follow the body.
    std::string text = reader.text();
    const std::uint16_t ccsid = reader.get<std::uint16_t>();
    reader.expectEnd();
    std::unique_ptr<const util::HashableString> value(new util::HashableString(std::move(text), ccsid));
    // Logged before put, because the move leaves value null.
    if (isWorkerDebugOn(handler_)) {
        workerDebug(handler_, "CmdPutString::EventReceiver::process String(%016lx) String(len=%lu,'%s') %s",
                    static_cast<unsigned long>(hash), static_cast<unsigned long>(value->length()),
                    value->text().c_str(), handler_->processTypeText().c_str());
    }
    static_cast<void>(stringCache_->put(hash, std::move(value)));
}

}  // namespace multiprocess
}  // namespace agent
