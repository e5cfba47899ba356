/*
 * Turns a plain record of alert values into a support-alert protobuf message, ready to be sent.
 * The request gets an owner as soon as it is created, and each sub-message is guarded while it is
 * filled, so running out of room midway frees what was built. Ids come from one process-wide
 * atomic, which makes them usable from several threads. Further properties can be added to a
 * finished request, using the allocator it was built with.
 */
#include "agent/supportalert/SupportAlertRequest.h"

#include <apr_time.h>

#include <atomic>
#include <cstring>

#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/MessageOperations.h"
#include "protocols/messages/support.pb-c.h"
#include "util/Ccsid.h"

namespace agent {
namespace supportalert {

namespace {

using AlertRequest = communication::Message<Protocols__Messages__Support__SupportAlertRequest,
                                            protocols__messages__support__support_alert_request__init>;
using AlertArtifact = communication::Message<Protocols__Messages__Support__SupportAlertArtifact,
                                             protocols__messages__support__support_alert_artifact__init>;
using AlertProperty = communication::Message<Protocols__Messages__Support__SupportAlertProperty,
                                             protocols__messages__support__support_alert_property__init>;

// The previous alert id of the process; 0 before the first request.
std::atomic<std::int64_t> previousAlertId{0};

// A String argument travels up to its first NUL, as UTF-8.
Protocols__Dispatching__String* text(communication::MessageAllocator& allocator, const std::string& value) {
    return communication::detail::createString(allocator, value.c_str(), std::strlen(value.c_str()),
                                               util::ccsid::CCSID_UTF8);
}

// Frees a partly built sub-message when filling it fails.
template <class Holder>
class PartGuard {
public:
    explicit PartGuard(Holder part) : part_(part) {}
    ~PartGuard() {
        // A null part means it was handed on, or that there was none.
        if (part_.get() != nullptr) communication::MessageAllocator::freeUnpacked(part_.base());
    }
    // A copy would free the same part twice.
    PartGuard(const PartGuard&) = delete;
    PartGuard& operator=(const PartGuard&) = delete;
    Holder& operator*() { return part_; }
    // Hands the part on; the guard frees nothing afterwards.
    auto* release() {
        auto* part = part_.get();
        // Clearing the pointer is what tells the destructor that the part has gone to a new owner.
        part_ = Holder(nullptr);
        return part;
    }

private:
    Holder part_;
};

// The key is text and ends at its first NUL. The value is taken by length together with the
// character set that its bytes are in, so callers choose between text and raw bytes.
void appendProperty(communication::MessageAllocator& allocator, AlertRequest& request, const std::string& key,
                    const void* value, std::size_t length, std::uint16_t valueCcsid) {
    // Either of the two strings may fail to be created, hence the guard.
    PartGuard<AlertProperty> property(AlertProperty::create(allocator));
    (*property)->key = text(allocator, key);
    (*property)->value = communication::detail::createString(allocator, value, length, valueCcsid);
    request.append(allocator, &Protocols__Messages__Support__SupportAlertRequest::n_properties,
                   &Protocols__Messages__Support__SupportAlertRequest::properties, property.release());
}

}  // namespace

// Ids are the current time in microseconds, pushed forward where needed so that they strictly
// increase within the process. With a previous id of 1000, a clock at 1500 gives 1500, while a
// clock still at 1000 or set back to 990 gives 1001.
std::int64_t nextSupportAlertId() {
    const std::int64_t now = apr_time_now();
    std::int64_t previous = previousAlertId.load();
    std::int64_t next;
    do {
        // Has to be computed inside the loop: when another thread takes an id first, the failed
        // exchange loads that id into previous, and the next round goes beyond it. The weak form
        // may also fail without cause, which costs one more round.
        next = now > previous ? now : previous + 1;
    } while (!previousAlertId.compare_exchange_weak(previous, next));
    return next;
}

communication::DispatchableUniqueMessage createSupportAlertRequest(communication::MessageAllocator& allocator,
                                                                   const SupportAlertRequestValues& values) {
    AlertRequest request = AlertRequest::create(allocator);
    // Holder and request refer to the same message, so what is set through request below is in the
    // message returned. The holder must exist before the first string is created, as it frees the
    // request on an exception.
    communication::DispatchableUniqueMessage holder(&allocator, PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUPPORT_ALERT,
                                                    request.base());
    request->contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUPPORT_ALERT;
    // protobuf-c packs an optional number only when its has_ field is set, so each number below
    // sets its own. This also lets a value of zero reach the receiver. Strings are pointers and
    // need no such mark.
    request->has_contenttype = 1;
    // The record's number is cast without a range check, so the caller must supply a valid alert
    // type; the same goes for the entity type.
    request->alerttype = static_cast<Protocols__Messages__Support__SUPPORTALERTTYPE>(values.alertType);
    request->has_alerttype = 1;
    request->entitytype = static_cast<Protocols__Messages__Support__SUPPORTENTITYTYPE>(values.entityType);
    request->has_entitytype = 1;
    request->alertid = nextSupportAlertId();
    request->has_alertid = 1;
    request->timestamp = values.timestampMillis;
    request->has_timestamp = 1;
    request->pid = values.processId;
    request->has_pid = 1;
    request->osiid = values.osiId;
    request->has_osiid = 1;
    request->description = text(allocator, values.description);
    request->problemcode = text(allocator, values.problemCode);
    request->version = text(allocator, values.version);
    request->hostname = text(allocator, values.hostName);
    request->processname = text(allocator, values.processName);
    request->commandline = text(allocator, values.commandLine);
    // Artifacts keep the order of the record. Each is filled completely before it joins the
    // request.
    for (const SupportAlertArtifactInfo& info : values.artifacts) {
        PartGuard<AlertArtifact> artifact(AlertArtifact::create(allocator));
        (*artifact)->name = text(allocator, info.path);
        (*artifact)->size = info.size;
        (*artifact)->has_size = 1;
        (*artifact)->sensitive = info.sensitive ? 1 : 0;
        (*artifact)->has_sensitive = 1;
        request.append(allocator, &Protocols__Messages__Support__SupportAlertRequest::n_artifacts,
                       &Protocols__Messages__Support__SupportAlertRequest::artifacts, artifact.release());
    }
    for (const auto& property : values.properties) {
        // A value is bytes: it keeps its full length, NULs included.
        appendProperty(allocator, request, property.first, property.second.data(), property.second.size(),
                       util::ccsid::CCSID_UTF8);
    }
    return holder;
}

void appendSupportAlertProperty(communication::DispatchableUniqueMessage& request, const std::string& key,
                                const void* value, std::size_t length) {
    // The cast is unchecked: the holder must contain a support-alert request, such as one from
    // createSupportAlertRequest.
    AlertRequest typed(reinterpret_cast<Protocols__Messages__Support__SupportAlertRequest*>(request.getMessage()));
    // Marked as binary, unlike the properties from the record, which are marked as UTF-8. Repeated
    // calls with one key append further entries, as no existing key is looked up.
    appendProperty(*request.getAllocator(), typed, key, value, length, util::ccsid::CCSID_BINARY);
}

}  // namespace supportalert
}  // namespace agent
