/*
 * Asks the server for the process-group settings of a standalone process and has the group
 * calculated and stored from them. calculateStandaloneAgentGroupId runs the work on a thread of
 * its own and waits for it. That thread collects the process input, stops unless the process is
 * standalone, sends one synchronous request with the host id, and turns the properties of the
 * answer into settings text for the process-group library to parse. Failures are logged at most,
 * so the caller cannot tell whether a group was stored.
 */
#include "StandaloneAgentGroupId.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/Configuration.h"
#include "agent/SlimAgent.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/writer/InProcStoreWriter.h"
#include "protocols/messages/configuration.pb-c.h"
#include "util/AprPool.h"
#include "util/ExceptionText.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace {

namespace ac = agent::communication;
using processgroupid::ProcessGroupIdInput;
using processgroupid::ProcessGroupIdResult;
using processgroupid::ProcessGroupIdSettings;
using StandaloneRequest = ac::Message<Protocols__Messages__Configuration__StandaloneConfigurationRequest,
                                      protocols__messages__configuration__standalone_configuration_request__init>;
using StandaloneResponse = Protocols__Messages__Configuration__StandaloneConfigurationResponse;

const char* const PROCESS_GROUP_DEBUG_FLAG = "debugProcessGroupIdNative";

// Lets a unique_ptr return the settings through the library's own free function, also when an
// exception passes.
struct SettingsDeleter {
    void operator()(ProcessGroupIdSettings* settings) const { processgroupid::processgroupid_freeSettings(settings); }
};
using SettingsHolder = std::unique_ptr<ProcessGroupIdSettings, SettingsDeleter>;

// The dispatcher's threads are joined and its connections closed on every way out.
struct DispatcherShutdown {
    ac::dispatcher::CoreDispatcher& dispatcher;
    ~DispatcherShutdown() {
        try {
            dispatcher.shutdown(false);
        } catch (...) {
            // the destructor tries again and logs
        }
    }
};

// Both the presence flag and a length above zero are needed; fitsOneLine relies on this check
// having passed.
bool isUsable(const Protocols__Dispatching__String* text) {
    return text != nullptr && text->has_value && text->value.len > 0;
}

// Whether the settings text can carry the text in one "name value" line: no
// line break or zero byte (which would start another line, or end the text
// before the properties behind it), and for a name no blank and no leading
// '[' (which would split the pair or open another section).
bool fitsOneLine(const Protocols__Dispatching__String* text, bool name) {
    const char* bytes = reinterpret_cast<const char*>(text->value.data);
    const std::string_view view(bytes, text->value.len);
    // The lengths 5 and 3 are given explicitly because a view made from the bare literal would end
    // at its zero byte and miss that character. A value may hold blanks: "a b" passes as a value
    // but fails as a name.
    if (view.find_first_of(name ? std::string_view(" \t\n\r\0", 5) : std::string_view("\n\r\0", 3)) !=
        std::string_view::npos) {
        return false;
    }
    // front() needs a text that is not empty, which isUsable has established before the call.
    return !name || view.front() != '[';
}

// The standalone flag and host id of the current process under the host
// agent's process configuration (none when the file is absent).
ProcessGroupIdInput collectInput() {
    // The settings are freed when this function returns, after the input has been collected from
    // them.
    SettingsHolder settings(processgroupid::processgroupid_loadSettings());
    return processgroupid::processgroupid_collectCurrentProcessInput(settings.get());
}

std::string requestSettingsText(agent::AgentType agentType, util::Log* log, agent::Configuration* configuration,
                                util::FlagRegistry& flagRegistry, const char* technologyVersion, std::uint64_t hostId) {
    agent::SlimAgent slimAgent(agentType, log, configuration, flagRegistry, technologyVersion);
    util::FlagRegistry::IntHandle maxAsyncPayload = flagRegistry.getIntFlag(
        "native.dispatcher.maxAsyncPayloadSizeInBytes", configuration->getMaxAsyncPayloadSize());
    ac::dispatcher::CoreDispatcher dispatcher(
        &slimAgent, configuration->getBufferSize(), configuration->getAsyncMessageQueueSize(),
        configuration->getBackupQueueSize(), false, maxAsyncPayload,
        static_cast<std::int64_t>(300 * configuration->getPeriodicTaskIntervalMs()));
    // Declared after the dispatcher, so it is destroyed before it. The request and the response
    // are declared later still, so they are gone before the shutdown begins.
    DispatcherShutdown shutdown{dispatcher};

    const std::vector<std::string> serverUrls = configuration->getServerUrls();
    KESTROVA_REQUIRE_STATE_TEXT(!serverUrls.empty(), "!serverUrls.empty()");
    util::AprPool pool;
    dispatcher.initialize(serverUrls, static_cast<std::int64_t>(configuration->getLimitInitialEndpoints()), false,
                          configuration->getProxy().toStdString(),
                          configuration->getServerCertificatePath(pool.get()).toStdString(),
                          configuration->getFullServerCertificatePath(pool.get()).toStdString(), nullptr);

    StandaloneRequest request = StandaloneRequest::create(dispatcher.getMessageAllocator());
    // In protobuf-c an optional number is sent only when its has_ field is set; without this line
    // the host id would be left out of the message.
    request->has_osiid = 1;
    // An id with its top bit set travels as a negative number with the same bits.
    request->osiid = static_cast<std::int64_t>(hostId);
    std::optional<ac::BaseMessageContext> response =
        dispatcher.sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__STANDALONE_AGENT_CONFIG,
                             &protocols__messages__configuration__standalone_configuration_response__descriptor,
                             ac::SendContext(0, ac::Target::Server(ac::Target::ANY_SERVER), 2), nullptr);
    // No response counts as one without properties.
    if (!response.has_value()) return std::string();
    // The text is copied out while the response still owns the message.
    return buildStandaloneSettingsText(reinterpret_cast<const StandaloneResponse*>(response->message));
}

}  // namespace

// A property "a" with the value "b c" yields the line "[general]" followed by the line "a b c". A
// response without properties yields an empty text, which the caller takes as nothing to store.
std::string buildStandaloneSettingsText(const StandaloneResponse* response) {
    if (response == nullptr || response->n_generalprocessagentproperties == 0) return std::string();
    std::string text = "[general]\n";
    for (std::size_t i = 0; i < response->n_generalprocessagentproperties; ++i) {
        const Protocols__Messages__Configuration__GeneralProcessAgentProperty* property =
            response->generalprocessagentproperties[i];
        // The order matters: each check relies on the ones before it, since fitsOneLine reads the
        // texts without testing for null or empty. One unfit property is dropped and the rest are
        // kept; if all are dropped, the section line alone remains and the text is not empty.
        if (property == nullptr || !isUsable(property->name) || !isUsable(property->value) ||
            !fitsOneLine(property->name, true) || !fitsOneLine(property->value, false)) {
            continue;
        }
        // Protobuf bytes carry a length and no terminating zero, so the length must be passed
        // along.
        text.append(reinterpret_cast<const char*>(property->name->value.data), property->name->value.len);
        text += ' ';
        text.append(reinterpret_cast<const char*>(property->value->value.data), property->value->value.len);
        text += '\n';
    }
    return text;
}

namespace {

void calculateOnThisThread(agent::AgentType agentType, util::Log* log, agent::Configuration* configuration,
                           util::FlagRegistry& flagRegistry, const char* technologyVersion) {
    // An exception that left a thread's function would end the host process through
    // std::terminate, so everything is caught here.
    try {
        ProcessGroupIdInput input = collectInput();
        // Other processes leave here, before a dispatcher is created or the network is touched.
        if (!input.standalone) return;
        std::string text =
            requestSettingsText(agentType, log, configuration, flagRegistry, technologyVersion, input.hostId);
        // The flag is looked up only when a debug line could be written at all.
        if (log != nullptr && log->isEnabled(util::Log::LOG_DEBUG) &&
            flagRegistry.getBoolFlag(PROCESS_GROUP_DEBUG_FLAG, false)->get()) {
            log->logf(util::Log::LOG_DEBUG, "Received standalone configuration: \n%s", text.c_str());
        }
        // No response or no properties: nothing is calculated or stored.
        if (text.empty()) return;
        // Declared before the result, so the settings outlive the calculation that reads them.
        SettingsHolder settings(processgroupid::processgroupid_parseSettings(text.c_str()));
        // The store keeps what it needs; this copy's values are freed here.
        const processgroupid::OwnedResult stored(processgroupid::processgroupid_calculateAndStore(settings.get()));
    } catch (const std::exception& error) {
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "Did not get standalone groupid configuration:  %s",
                      util::getExceptionText(error).c_str());
        }
    } catch (...) {
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->log(util::Log::LOG_INFO, "Did not get standalone groupid configuration:  unknown exception");
        }
    }
}

}  // namespace

void calculateStandaloneAgentGroupId(agent::AgentType agentType, util::Log* log, agent::Configuration* configuration,
                                     util::FlagRegistry& flagRegistry, const char* technologyVersion) {
    // The exchange leaves per-thread state of the communication code behind
    // (message slots, random generators); on the host's thread that would pin
    // the loader in memory after its unloading. A worker of its own, joined
    // here, takes that state with it.
    try {
        // std::thread copies its arguments, so std::ref is needed to share the caller's registry.
        // The plain pointers and the reference stay valid because the caller is held here until
        // the worker ends.
        std::thread worker(calculateOnThisThread, agentType, log, configuration, std::ref(flagRegistry),
                           technologyVersion);
        // Blocks the host's thread for the whole exchange. A std::thread destroyed without a join
        // would terminate the process.
        worker.join();
    } catch (const std::exception& error) {
        // Reached when the thread cannot be started, for example for lack of resources; the
        // worker's own exceptions do not arrive here.
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "Did not get standalone groupid configuration:  %s",
                      util::getExceptionText(error).c_str());
        }
    }
}
