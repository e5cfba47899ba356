/*
 * Stores method descriptors by id, passes each addition to the listeners and answers the server's
 * metadata requests. addMethod stores under the map lock, releases it and only then calls the
 * listeners, so a listener can already look the method up. For a request, handleRequest resolves
 * each id through findForRequest, which falls back to a fixed descriptor, and fillContent writes
 * the result into a message. Debug output depends on the log and flags given to setLogAndFlags.
 */
#include "instrumentation/core/MethodRegistry.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/MessageOperations.h"
#include "agent/communication/RequestHandlers.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "protocols/messages.pb-c.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace instrumentation {
namespace core {

namespace {

namespace ac = agent::communication;

using MetaDataResponse =
    ac::Message<Protocols__Messages__MethodMetaDataResponse, protocols__messages__method_meta_data_response__init>;
using MetaDataContent =
    ac::Message<Protocols__Messages__MethodMetaDataContent, protocols__messages__method_meta_data_content__init>;
using MetaDataRequestMessage =
    ac::Message<Protocols__Messages__MethodMetaDataRequest, protocols__messages__method_meta_data_request__init>;
// Tells the RequestHandler template which message types belong together for this request.
struct MethodMetaDataRequest {
    using RequestMessage = ::instrumentation::core::MetaDataRequestMessage;
    using ResponseMessage = MetaDataResponse;
};

// Texts go out with their CCSID as they are, also an unset one (ccsid 0).
Protocols__Dispatching__String* stringOf(ac::MessageAllocator& allocator, const util::EncodedString& text,
                                         std::size_t length) {
    // The length is separate from the text so that a caller can send just the front part, as
    // fillContent does for parameter types.
    return ac::detail::createStringAsIs(allocator, text.data(), length, text.ccsid());
}

// Sends the whole text, including any zero bytes within it.
Protocols__Dispatching__String* stringOf(ac::MessageAllocator& allocator, const util::EncodedString& text) {
    return stringOf(allocator, text, text.length());
}

// Fills one content; whatever is attached to it is freed with it.
void fillContent(MetaDataContent& content, ac::MessageAllocator& allocator, std::uint64_t requestedId,
                 const MethodDescriptor& descriptor, std::uint64_t classId,
                 std::vector<util::EncodedString>& parameterTypes) {
    Protocols__Messages__MethodMetaDataContent* fields = content.get();
    // The requested id is echoed, not the descriptor's own: an unknown id 0x12 is answered with
    // method id 0x12 and the name "<unknown>", so the server can match the answer to its question.
    fields->methodid = requestedId;
    fields->methodname = stringOf(allocator, descriptor.getMethodName());
    fields->has_classid = 1;
    fields->classid = classId;
    // Sent even when not set, unlike the file name and base path further down, which are then left
    // out.
    fields->classname = stringOf(allocator, descriptor.getClassName());
    fields->has_isnoreturnvaluemethod = 1;
    fields->isnoreturnvaluemethod = descriptor.hasNoReturnValue();
    // For a method without a return value the field stays null and the flag above carries the
    // information.
    if (!descriptor.hasNoReturnValue()) fields->returntype = stringOf(allocator, descriptor.getReturnType());
    fields->has_isnoparammethod = 1;
    fields->isnoparammethod = descriptor.hasNoParameters();
    if (!descriptor.hasNoParameters()) {
        // Overwrites what the previous content left in the shared vector, so nothing needs
        // clearing between methods.
        descriptor.getParameterTypes(parameterTypes);
        for (const util::EncodedString& type : parameterTypes) {
            // A parameter type ends at its first NUL byte.
            const std::size_t length = strnlen(type.data(), type.length());
            content.append(allocator, &Protocols__Messages__MethodMetaDataContent::n_signature,
                           &Protocols__Messages__MethodMetaDataContent::signature, stringOf(allocator, type, length));
        }
    }
    if (isSet(descriptor.getFileName())) fields->filename = stringOf(allocator, descriptor.getFileName());
    fields->has_isagentmethod = 1;
    fields->isagentmethod = descriptor.isAgentMethod();
    if (isSet(descriptor.getBasePath())) fields->basepath = stringOf(allocator, descriptor.getBasePath());
}

}  // namespace

// Members are initialized in the order the class declares them. The two descriptors must stay
// declared before the two class ids, which are computed by dereferencing them.
MethodRegistry::MethodRegistry()
    : log_(nullptr),
      unknownMethod_(new DefaultMethodDesciptor("<unknown>", util::ccsid::CCSID_UTF8, 0)),
      emptyMethod_(new DefaultMethodDesciptor(std::string(), util::ccsid::CCSID_UTF8, EMPTY_METHOD_ID)),
      unknownClassId_(computeClassId(*unknownMethod_)),
      emptyClassId_(computeClassId(*emptyMethod_)) {}

MethodRegistry::~MethodRegistry() = default;

// Takes no lock although isDebugOn reads the same members, so it has to run before other threads
// use the registry. With null flags the handles are dropped, which turns the debug lines off.
void MethodRegistry::setLogAndFlags(util::Log* log, util::FlagRegistry* flags) {
    log_ = log;
    if (flags == nullptr) {
        addMethodLogged_.reset();
        handleRequestLogged_.reset();
        return;
    }
    addMethodLogged_ = flags->getBoolFlag("debugLogMethodRegistryActivitiesNative", false);
    handleRequestLogged_ = flags->getBoolFlag("debugLogMethodRegistryHandleRequestNative", false);
}

bool MethodRegistry::isDebugOn(const util::FlagRegistry::BoolHandle& flag) const {
    if (log_ == nullptr || !flag) return false;
    // The flag is read anew at each call, so a changed value takes effect without another
    // setLogAndFlags.
    return flag->get() && log_->isEnabled(util::Log::LOG_DEBUG);
}

std::string MethodRegistry::describe(const boost::shared_ptr<MethodDescriptor>& descriptor) {
    if (!descriptor) return "<null>";
    // The prefix needs 9 + 16 + 2 = 27 characters and a terminator, so it fits in 40. Id 0x2a
    // gives "MethodId(000000000000002a) ".
    char id[40];
    std::snprintf(id, sizeof id, "MethodId(%016" PRIx64 ") ", descriptor->getMethodId());
    return std::string(id) + qualifiedName(*descriptor);
}

void MethodRegistry::addMethod(const boost::shared_ptr<MethodDescriptor>& descriptor) {
    if (!descriptor) return;
    const std::uint64_t methodId = descriptor->getMethodId();
    bool added = false;
    std::uint64_t count = 0;
    {
        util::LockGuard mapGuard(mapLock_);
        // second is true only for a new id. A replaced descriptor therefore writes no debug line,
        // yet the listeners are called for it as well.
        auto stored = methods_.insert_or_assign(methodId, descriptor);
        added = stored.second;
        // Read under the lock so that the logged number matches this insertion; the logging itself
        // happens after the release.
        count = methods_.size();
    }
    if (added && isDebugOn(addMethodLogged_)) {
        log_->logf(util::Log::LOG_DEBUG, "MethodRegistry::addMethod(%lu) - %s", static_cast<unsigned long>(count),
                   describe(descriptor).c_str());
    }
    util::LockGuard listenerGuard(listenerLock_);
    // Runs in ascending key order. An exception from one listener keeps the later ones from being
    // called, while the descriptor stays stored.
    for (const auto& listener : listeners_) listener.second(descriptor);
}

bool MethodRegistry::containsMethod(std::uint64_t methodId) {
    util::LockGuard guard(mapLock_);
    return methods_.find(methodId) != methods_.end();
}

boost::shared_ptr<MethodDescriptor> MethodRegistry::getMethod(std::uint64_t methodId) {
    util::LockGuard guard(mapLock_);
    auto found = methods_.find(methodId);
    // The pointer is copied while the lock is held, so the caller's descriptor survives a later
    // replacement in the map.
    return found != methods_.end() ? found->second : boost::shared_ptr<MethodDescriptor>();
}

std::uint64_t MethodRegistry::getMethodCount() {
    util::LockGuard guard(mapLock_);
    return methods_.size();
}

void MethodRegistry::addListener(std::uint64_t key, const MethodListener& listener) {
    util::LockGuard guard(listenerLock_);
    // Finds the first key not below the new one, which keeps the list sorted: with keys 10, 20 and
    // 30, key 25 goes in before 30, and key 20 meets its equal and changes nothing.
    auto place = std::lower_bound(listeners_.begin(), listeners_.end(), key,
                                  [](const std::pair<std::uint64_t, MethodListener>& entry, std::uint64_t wanted) {
                                      return entry.first < wanted;
                                  });
    if (place != listeners_.end() && place->first == key) return;
    listeners_.emplace(place, key, listener);
}

void MethodRegistry::removeListener(std::uint64_t key) {
    util::LockGuard guard(listenerLock_);
    // remove_if keeps the order of the remaining entries, so the list stays sorted; an absent key
    // changes nothing. As addMethod calls listeners under the same lock, this waits for a running
    // notification, and on return the listener is no longer executing.
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(),
                       [key](const std::pair<std::uint64_t, MethodListener>& entry) { return entry.first == key; }),
        listeners_.end());
}

// Never returns an empty pointer, which lets handleRequest dereference the result unchecked. The
// reserved id is tested before the map, so a method stored under it is not used for answers.
boost::shared_ptr<MethodDescriptor> MethodRegistry::findForRequest(std::uint64_t methodId) {
    if (methodId == EMPTY_METHOD_ID) return emptyMethod_;
    boost::shared_ptr<MethodDescriptor> found = getMethod(methodId);
    return found ? found : unknownMethod_;
}

Protocols__Messages__MethodMetaDataResponse* MethodRegistry::handleRequest(
    const Protocols__Messages__MethodMetaDataRequest& request, ac::MessageAllocator& allocator) {
    MetaDataResponse response = MetaDataResponse::create(allocator);
    try {
        // Decided once per request, so a flag changed midway cannot leave a request logged in
        // part.
        const bool logging = isDebugOn(handleRequestLogged_);
        if (logging) {
            log_->logf(util::Log::LOG_DEBUG, "MethodRegistry::handleRequest Requesting %lu entries",
                       static_cast<unsigned long>(request.n_id));
        }
        std::vector<util::EncodedString> parameterTypes;
        // Repeated ids are not merged; each gets its own content, so contents and ids line up by
        // position. With no ids the response is empty.
        for (std::size_t i = 0; i < request.n_id; ++i) {
            const std::uint64_t requestedId = request.id[i];
            MetaDataContent content = MetaDataContent::create(allocator);
            const boost::shared_ptr<MethodDescriptor> descriptor = findForRequest(requestedId);
            if (logging) {
                log_->logf(util::Log::LOG_DEBUG, "MethodRegistry::handleRequest   RequestId(%016" PRIx64 ") -> %s",
                           requestedId, describe(descriptor).c_str());
            }
            try {
                // The two fixed descriptors' class ids are computed once.
                const std::uint64_t classId = descriptor == unknownMethod_ ? unknownClassId_
                                              : descriptor == emptyMethod_ ? emptyClassId_
                                                                           : computeClassId(*descriptor);
                fillContent(content, allocator, requestedId, *descriptor, classId, parameterTypes);
            } catch (...) {
                // Until it is appended, the content is not part of the response, so the outer
                // handler would not reach it.
                ac::MessageAllocator::freeUnpacked(content.base());
                throw;
            }
            // Frees the content when it cannot be attached.
            response.append(allocator, &Protocols__Messages__MethodMetaDataResponse::n_methodmetadata,
                            &Protocols__Messages__MethodMetaDataResponse::methodmetadata, content.get());
        }
    } catch (...) {
        // Frees the response with the contents already attached; the one being filled was freed by
        // the inner handler, so nothing is freed twice.
        ac::MessageAllocator::freeUnpacked(response.base());
        throw;
    }
    return response.get();
}

void MethodRegistry::registerRequestHandler(ac::Dispatcher& dispatcher) {
    using Handler = ac::detail::RequestHandler<MethodMetaDataRequest>;
    // The handler keeps a bare pointer to the registry and does not extend its life.
    Handler::registerWith(
        dispatcher, PROTOCOLS__DISPATCHING__CONTENT__TYPE__METHOD_METADATA_RESOLUTION,
        std::make_shared<Handler>([this](const Handler::RequestContext& request, ac::MessageAllocator& allocator) {
            return handleRequest(*request.get(), allocator);
        }),
        false);
}

}  // namespace core
}  // namespace instrumentation
