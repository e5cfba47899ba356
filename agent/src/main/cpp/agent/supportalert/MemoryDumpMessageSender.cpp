/*
 * Sends waiting support-alert requests to one collector per batch and keeps book of the artifact
 * names that got no answer. task() takes the whole list, marks the batch's names as failed, picks
 * a collector, opens a connection and sends the requests one after another; an answer takes the
 * names of its request off the failed set. Because marking comes first, leaving early through an
 * exception, or for lack of a collector or dispatcher, keeps the unanswered names without further
 * work.
 */
#include "agent/supportalert/MemoryDumpMessageSender.h"

#include <map>
#include <sstream>
#include <vector>

#include "agent/Agent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/NoResponseException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/ISyncConnection.h"
#include "agent/supportalert/CollectorMap.h"
#include "agent/supportalert/DumpMessageList.h"
#include "protocols/messages/support.pb-c.h"
#include "util/Log.h"

namespace agent {
namespace supportalert {

namespace {

using Request = Protocols__Messages__Support__SupportAlertRequest;
using Response = Protocols__Messages__Support__SupportAlertResponse;

// Keeps a missing name apart from an empty one: no string object prints nullptr, an unset or empty
// value prints two quotes. The bytes are written by length because a protobuf-c byte field is not
// bound to end with a NUL.
void printName(std::ostream& out, const Protocols__Dispatching__String* name) {
    if (name == nullptr) {
        out << "nullptr";
        return;
    }
    out << '\'';
    if (name->has_value && name->value.len > 0) {
        out.write(reinterpret_cast<const char*>(name->value.data), static_cast<std::streamsize>(name->value.len));
    }
    out << '\'';
}

std::string describeRequest(const Request& request) {
    std::ostringstream out;
    out << "(contentType=" << request.contenttype << ", alertid=" << request.alertid << ", artifacts=[";
    for (std::size_t i = 0; i < request.n_artifacts; ++i) {
        if (i > 0) out << ", ";
        const Protocols__Messages__Support__SupportAlertArtifact* artifact = request.artifacts[i];
        if (artifact == nullptr) {
            out << "nullptr";
            continue;
        }
        out << "(name=";
        printName(out, artifact->name);
        out << ", size=" << artifact->size << ')';
    }
    out << ']';
    return out.str();
}

// Copies the names, since the request they stand in is given up when it is sent. Artifacts without
// a name are left out: the failed set and the history know dumps by name.
std::vector<std::string> artifactNames(const Request& request) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < request.n_artifacts; ++i) {
        const Protocols__Messages__Support__SupportAlertArtifact* artifact = request.artifacts[i];
        if (artifact == nullptr || artifact->name == nullptr || !artifact->name->has_value) continue;
        names.emplace_back(reinterpret_cast<const char*>(artifact->name->value.data), artifact->name->value.len);
    }
    return names;
}

}  // namespace

MemoryDumpMessageSender::MemoryDumpMessageSender(Agent& agent, apr_pool_t* parentPool, DumpMessageList& pendingMessages,
                                                 const std::string& debugFlagName,
                                                 communication::Dispatcher* dispatcher, std::int64_t intervalMicros,
                                                 std::string name)
    : TimerBase(agent, parentPool, debugFlagName, dispatcher, intervalMicros, std::move(name)),
      pendingMessages_(pendingMessages) {}

// Defined here, where ISyncConnection is a complete type, which unique_ptr needs to delete the
// connection; the header only declares that class.
MemoryDumpMessageSender::~MemoryDumpMessageSender() = default;

// A stop is looked at between batches, so a batch being sent goes on to its last request unless
// something throws.
void MemoryDumpMessageSender::task() {
    util::Log* log = getAgent().getLog();
    while (!isStopRequested()) {
        DumpMessageList::Messages batch = pendingMessages_.takeAll();
        if (batch.empty()) return;
        std::vector<std::vector<std::string>> names;
        for (const communication::DispatchableUniqueMessage& message : batch) {
            names.push_back(artifactNames(*reinterpret_cast<const Request*>(message.getMessage())));
            // The names count as failed until an answer clears them. With three requests of one
            // name each, if the second send throws out of task(), the first name is gone and the
            // other two remain for the handler.
            failedArtifacts_.insert(names.back().begin(), names.back().end());
        }

        const std::map<std::int32_t, std::vector<std::string>> collectors = getAgent().getDumpSupportingCollectors();
        if (log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
            util::LogStream line(log, util::Log::LOG_DEBUG);
            std::ostringstream text;
            printCollectorMap(text, collectors);
            line << "MemoryDumpMessageSender: dump supporting collectors: " << text.str();
        }
        // A collector that announced no URI cannot be reached: the next one serves.
        auto chosen = collectors.begin();
        while (chosen != collectors.end() && chosen->second.empty()) ++chosen;
        if (chosen == collectors.end()) {
            KESTROVA_LOGF(log, util::Log::LOG_INFO,
                          "MemoryDumpMessageSender: could not find any collector which is supporting dumps.");
            // The batch is dropped here, not put back. Its names stay failed, so a later scan can
            // announce the dumps again once the handler has taken them out of the history.
            continue;
        }
        const std::int32_t collectorId = chosen->first;
        const std::string& uri = chosen->second.front();
        KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "MemoryDumpMessageSender: using collector id=%d, uri=%s", collectorId,
                      uri.c_str());
        communication::Dispatcher* dispatcher = getDispatcher();
        if (dispatcher == nullptr) continue;  // a process without server communication: the names stay failed
        // The old connection is destroyed first; a single reset with the new pointer would create
        // the second while the first still existed.
        connection_.reset();
        connection_.reset(dispatcher->createPinnedSyncConnection(uri));

        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto* request = reinterpret_cast<const Request*>(batch[i].getMessage());
            if (request == nullptr) continue;
            KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "MemoryDumpMessageSender: sending: %s",
                          describeRequest(*request).c_str());
            const communication::SendContext context(0, communication::Target::Collector(collectorId),
                                                     PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
            // Thrown outside the try below, so it leaves task() and the rest of the batch is not
            // sent.
            if (batch[i].getContentType() != PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUPPORT_ALERT) {
                throw communication::IllegalResponseException(
                    "request content type does not match the response content type, request not sent");
            }
            try {
                std::optional<communication::BaseMessageContext> response = dispatcher->sendSync0(
                    batch[i].release(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUPPORT_ALERT,
                    &protocols__messages__support__support_alert_response__descriptor, context, connection_.get());
                // No answer is not fatal: the names stay failed and the next request is still
                // tried, as for NoResponseException below. Other exceptions end the task.
                if (!response) {
                    KESTROVA_LOGF(log, util::Log::LOG_INFO,
                                  "MemoryDumpMessageSender: did not receive any response from Brunkhold with id = %d",
                                  collectorId);
                    continue;
                }
                if (response->message != nullptr) {
                    const auto* answer = reinterpret_cast<const Response*>(response->message);
                    KESTROVA_LOGF(log, util::Log::LOG_DEBUG,
                                  "MemoryDumpMessageSender: response: (contenttype=%d, alertid=%ld)",
                                  static_cast<int>(answer->contenttype), static_cast<long>(answer->alertid));
                }
                // A response without a message counts as an answer too; the content is logged, not
                // judged.
                for (const std::string& name : names[i]) failedArtifacts_.erase(name);
            } catch (const communication::NoResponseException&) {
                KESTROVA_LOGF(log, util::Log::LOG_INFO,
                              "MemoryDumpMessageSender: did not receive any response from Brunkhold with id = %d",
                              collectorId);
            }
        }
    }
}

}  // namespace supportalert
}  // namespace agent
