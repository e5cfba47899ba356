/*
 * Carries one serialised sub-path between processes as a command body. Event writes the fixed
 * fields, the attributes and the message bytes; decode reads them back in the same order;
 * EventReceiver copies the message into the dispatcher's memory and dispatches it. Nothing in the
 * body names its fields, so bodyBytes, Event::send and decode describe one layout three times and
 * have to be changed together. Each side manages its own message memory: Event frees the sender's
 * buffer, and the receiver allocates a new one.
 */
#include "agent/multiprocess/CmdSendSubPath.h"

#include <cstring>
#include <string>
#include <variant>

#include "agent/DefaultSubPathMessageProcessor.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/CommandBodyReader.h"
#include "agent/multiprocess/CommandBodyWriter.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "util/AgentLog.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {
// The seven 32-bit fields are tag id, sequence number, content type, target id, priority,
// sub-agent id and attribute count. With the 64-bit message size that makes 7 * 4 + 8 = 36 bytes.
constexpr std::size_t FIXED_BODY_BYTES = 7 * sizeof(std::int32_t) + sizeof(std::uint64_t);
constexpr std::size_t CASE_BYTES = sizeof(std::int32_t);

// Lets the check run inside a constructor's initialiser list, before the pointer is stored.
communication::MessageAllocator* requireAllocator(communication::MessageAllocator* allocator) {
    if (allocator == nullptr) {
        util::detail::throwAssertionError("messageAllocator!=NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    return allocator;
}

// Size of an encoded text with the case number in front of it, the same for keys and values.
std::size_t partBytes(const util::EncodedString& text) {
    return CASE_BYTES + CommandBodyWriter::encodedTextBytes(text.length());
}

// Visitors over the two halves of an attribute, for sizing and writing.
struct KeyBytes {
    std::size_t operator()(const util::EncodedString& key) const { return partBytes(key); }
    // An enum key is its case and its number, 4 + 4 = 8 bytes. These sizes must match what
    // KeyWriter and ValueWriter put.
    std::size_t operator()(communication::AttributeKey) const { return CASE_BYTES + sizeof(std::int32_t); }
};
struct ValueBytes {
    std::size_t operator()(const util::EncodedString& value) const { return partBytes(value); }
    std::size_t operator()(const std::string& bytes) const {
        return CASE_BYTES + CommandBodyWriter::textBytes(bytes.size());
    }
};
// Writes the case number ahead of the content, because decodeAttribute has to know the kind before
// it can read on. A new kind of key without an overload here would not compile, but the reading
// branch in decodeAttribute has to be added by hand.
struct KeyWriter {
    CommandBodyWriter& body;
    void operator()(const util::EncodedString& key) const {
        body.put(CmdSendSubPath::STRING_KEY);
        body.text(key);
    }
    void operator()(communication::AttributeKey key) const {
        body.put(CmdSendSubPath::ENUM_KEY);
        body.put(static_cast<std::int32_t>(key));
    }
};
struct ValueWriter {
    CommandBodyWriter& body;
    void operator()(const util::EncodedString& value) const {
        body.put(CmdSendSubPath::STRING_VALUE);
        body.text(value);
    }
    // Raw bytes get a case of their own, so the receiver restores them as a plain string and not
    // as encoded text.
    void operator()(const std::string& bytes) const {
        body.put(CmdSendSubPath::BYTES_VALUE);
        body.text(bytes.data(), bytes.size());
    }
};

// Builds the message from the half and the number: part "Key" with value 7 ends in
// "Attribute__KeyCase 7". Being noreturn, it marks the calling branches as dead ends.
[[noreturn]] void unsupportedCase(const char* part, std::int32_t value) {
    throw MalformedCommandException(std::string("CmdSendSubPath::EventReceiver::process unsupported "
                                                "Protocols__Dispatching__Attribute__") +
                                    part + "Case " + std::to_string(value));
}

// Reads the key half completely before the value half, since each read moves the reader on.
// Attributes have no length of their own, so their content alone tells where the next one starts.
communication::SendContext::Attribute decodeAttribute(CommandBodyReader& reader) {
    communication::SendContext::Attribute attribute;
    const std::int32_t keyCase = reader.get<std::int32_t>();
    if (keyCase == CmdSendSubPath::STRING_KEY) {
        attribute.key = reader.encodedText();
    } else if (keyCase == CmdSendSubPath::ENUM_KEY) {
        attribute.key = static_cast<communication::AttributeKey>(reader.get<std::int32_t>());
    } else {
        // The rest of the attribute cannot be found: the whole frame goes.
        unsupportedCase("Key", keyCase);
    }
    const std::int32_t valueCase = reader.get<std::int32_t>();
    if (valueCase == CmdSendSubPath::STRING_VALUE) {
        attribute.value = reader.encodedText();
    } else if (valueCase == CmdSendSubPath::BYTES_VALUE) {
        attribute.value = reader.text();
    } else {
        unsupportedCase("Value", valueCase);
    }
    return attribute;
}
}  // namespace

// Adds up the exact parts that send writes: a message of 100 bytes without attributes gives 36 +
// 100 = 136, and each attribute adds its key and value sizes.
std::size_t CmdSendSubPath::bodyBytes(const communication::SendContext& sendContext, std::uint64_t messageSize) {
    std::size_t bytes = FIXED_BODY_BYTES + messageSize;
    for (const communication::SendContext::Attribute& attribute : sendContext.attributes) {
        bytes += std::visit(KeyBytes(), attribute.key) + std::visit(ValueBytes(), attribute.value);
    }
    return bytes;
}

// Takes over msg. With a null allocator the constructor throws, the destructor then does not run,
// and msg stays with the caller.
CmdSendSubPath::Event::Event(const communication::SendContext& sendContext, std::uint8_t* msg, std::size_t size,
                             std::int32_t tagId, std::int32_t seqNo, communication::MessageAllocator* messageAllocator)
    : sendContext_(sendContext),
      messageAllocator_(requireAllocator(messageAllocator)),
      msg_(msg),
      size_(size),
      tagId_(tagId),
      seqNo_(seqNo) {}

// Frees the message whether it was sent, failed to send or was never tried.
CmdSendSubPath::Event::~Event() { messageAllocator_->free(msg_); }

bool CmdSendSubPath::Event::send(IWorkerEventSender* sender) {
    // An empty message counts as done: no command is started and the caller sees success.
    if (msg_ == nullptr || size_ == 0) return true;
    CommandBodyWriter body(sender->startCommand(commandid::SEND_SUB_PATH));
    body.reserve(bodyBytes(sendContext_, size_));
    // From here on the order of the puts is the wire layout that decode expects.
    body.put(tagId_);
    body.put(seqNo_);
    body.put(SUB_PATH_CONTENT_TYPE);
    body.put(static_cast<std::int32_t>(sendContext_.target.getId()));
    body.put(static_cast<std::int32_t>(sendContext_.priority));
    body.put(static_cast<std::int32_t>(sendContext_.subAgentId));
    // The count goes ahead of the attributes because the receiver needs it to know where they end
    // and the message size begins.
    body.put(static_cast<std::uint32_t>(sendContext_.attributes.size()));
    for (const communication::SendContext::Attribute& attribute : sendContext_.attributes) {
        std::visit(KeyWriter{body}, attribute.key);
        std::visit(ValueWriter{body}, attribute.value);
    }
    // Written as 64 bits whatever the width of size_t, so the layout does not depend on it.
    body.put(static_cast<std::uint64_t>(size_));
    body.bytes(msg_, size_);
    const bool sent = sender->flush();
    if (sent && isWorkerDebugOn(getHandler())) {
        workerDebug(getHandler(), "CmdSendSubPath::Event::send SubPathMessage(size=%lu) %s",
                    static_cast<unsigned long>(size_), getHandler()->processTypeText().c_str());
    }
    return sent;
}

CmdSendSubPath::Decoded CmdSendSubPath::decode(const apr_byte_t* body, std::size_t length) {
    CommandBodyReader reader(body, length);
    Decoded decoded;
    decoded.tagId = reader.get<std::int32_t>();
    decoded.seqNo = reader.get<std::int32_t>();
    decoded.contentType = reader.get<std::int32_t>();
    // Checked before anything further is read, since the fields after it are laid out for this
    // content type only.
    if (decoded.contentType != SUB_PATH_CONTENT_TYPE) {
        throw MalformedCommandException("CmdSendSubPath::EventReceiver::process unsupported content type " +
                                        std::to_string(decoded.contentType));
    }
    // The target's kind follows from its id as the sender derived it.
    decoded.sendContext.target = communication::Target::Server(reader.get<std::int32_t>());
    decoded.sendContext.priority = reader.get<std::int32_t>();
    decoded.sendContext.subAgentId = reader.get<std::int32_t>();
    // Each attribute takes at least two cases and an enum key.
    const std::uint32_t attributeCount = reader.count(3 * CASE_BYTES);
    decoded.sendContext.attributes.reserve(attributeCount);
    for (std::uint32_t i = 0; i < attributeCount; ++i)
        decoded.sendContext.attributes.push_back(decodeAttribute(reader));
    decoded.size = reader.get<std::uint64_t>();
    // Compared before the cast below, so the narrowing to size_t cannot cut off a larger value. A
    // declared size of 5000 with 4000 bytes left is rejected here.
    if (decoded.size > reader.remaining()) {
        throw MalformedCommandException("command body shorter than its message size declares");
    }
    decoded.message = reader.view(static_cast<std::size_t>(decoded.size));
    reader.expectEnd();
    return decoded;
}

// The dispatcher starts as null and must be set before the first process call, which asserts it.
// The handler and the refresher may stay null; process then skips what depends on them.
CmdSendSubPath::EventReceiver::EventReceiver(MultiProcessHandler* handler)
    : handler_(handler),
      dispatcher_(nullptr),
      refresher_(nullptr),
      dropped_(0),
      dropThrottle_(DROP_WARNING_INTERVAL_MILLIS) {}

std::int32_t CmdSendSubPath::EventReceiver::getCommandId() const { return commandid::SEND_SUB_PATH; }

void CmdSendSubPath::EventReceiver::process(const apr_byte_t* body, std::size_t length) {
    if (dispatcher_ == nullptr)
        util::detail::throwAssertionError("dispatcher!=NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    // Decoding comes before any sending, so a malformed body throws before this call has had an
    // effect.
    const Decoded decoded = decode(body, length);
    util::AgentLog* log = handler_ != nullptr ? handler_->getLog() : nullptr;
    // Method metadata and strings that workers announced leave ahead of the sub-paths using them.
    if (handler_ != nullptr) handler_->sendPreemptiveResolution();
    communication::MessageAllocator& allocator = dispatcher_->getMessageAllocator();
    // A null copy has two meanings: with size 0 there is nothing to dispatch and both branches
    // below are skipped, with any other size the allocation failed.
    auto* copy = static_cast<std::uint8_t*>(decoded.size == 0 ? nullptr : allocator.alloc(decoded.size));
    if (copy == nullptr && decoded.size != 0) {
        // The server connection is behind: this sub-path is lost, counted, and reported once per interval.
        dropped_.fetch_add(1, std::memory_order_relaxed);
        std::uint32_t occurrences = 0;
        if (dropThrottle_.count(occurrences)) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                          "CmdSendSubPath::EventReceiver::process: %u SubPathMessage(s) dropped, no message memory "
                          "for %lu bytes (%lu dropped in all)",
                          occurrences, static_cast<unsigned long>(decoded.size),
                          static_cast<unsigned long>(getDroppedCount()));
        }
    } else if (copy != nullptr) {
        // The dispatched message lives in the dispatcher's own memory, apart from the command
        // body. Nothing here frees copy afterwards, so dispatch has to take it over.
        std::memcpy(copy, decoded.message, decoded.size);
        const correlation::SubPathMessageVisitor::Data data{copy, decoded.size, decoded.tagId, decoded.seqNo};
        DefaultSubPathMessageProcessor::dispatch(*dispatcher_, decoded.sendContext, data, log,
                                                 handler_ != nullptr && handler_->isPathSendContextLogged(),
                                                 "Dispatched SubPathMessage");
        if (isWorkerDebugOn(handler_)) {
            workerDebug(handler_, "CmdSendSubPath::EventReceiver::process SubPathMessage(size=%lu) %s",
                        static_cast<unsigned long>(decoded.size), handler_->processTypeText().c_str());
        }
    }
    // Reached after a dropped or empty message too, so the refresh does not depend on a successful
    // dispatch.
    if (refresher_ != nullptr) refresher_->refreshIfDue();
}

}  // namespace multiprocess
}  // namespace agent
