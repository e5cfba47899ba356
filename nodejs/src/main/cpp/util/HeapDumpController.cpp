/*
 * Runs one heap dump from request to answer. A server message or an in-process caller enters
 * through tryStartRequest, which claims the busy flag; startRequest then makes the folder and the
 * request object and passes it to the subclass's dump(). The producer later calls onRequestDone,
 * which reads the size, writes the summary, sends the refresh event, calls the completion and
 * frees the flag. Whether the origin carries a completion decides how results travel: without one
 * they go to the server as messages, with one they go to the callback. Until initialize has stored
 * an agent, requests are turned down.
 */
#include "util/HeapDumpController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <apr_time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "JSONValue.h"
#include "agent/Agent.h"
#include "agent/AgentType.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/Configuration.h"
#include "agent/ProcessCommandLine.h"
#include "agent/SecretMasking.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/Request.h"
#include "agent/communication/RequestHandlers.h"
#include "eventupdates.pb-c.h"
#include "protocols/messages/memorydump.pb-c.h"
#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/BaseException.h"
#include "util/DirectoryEntry.h"
#include "util/File.h"
#include "util/FileDescriptor.h"
#include "util/FormatString.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/ProcessThreadId.h"
#include "util/StorageFolder.h"
#include "util/ThrowWithLocation.h"

namespace util {

// The constructor and destructor change this pointer by compare-exchange and initialize by a plain
// store, so controllers of successive agents can overlap without clearing each other's entry.
std::atomic<HeapDumpController*> HeapDumpController::current{nullptr};

namespace {

namespace comm = agent::communication;

using MemoryDumpRequestType = comm::Request<
    Protocols__Messages__Memorydump__MemoryDumpRequest, protocols__messages__memorydump__memory_dump_request__init,
    Protocols__Messages__Memorydump__MemoryDumpResponse, protocols__messages__memorydump__memory_dump_response__init>;
using MemoryDumpResponse = comm::Message<Protocols__Messages__Memorydump__MemoryDumpResponse,
                                         protocols__messages__memorydump__memory_dump_response__init>;
using EventActivation = comm::Message<Eventupdates__EventActivation, eventupdates__event_activation__init>;
using EventRefresh = comm::Message<Eventupdates__EventRefresh, eventupdates__event_refresh__init>;
using EventMetadataMap = comm::Message<Eventupdates__EventMetadataMap, eventupdates__event_metadata_map__init>;
using EventMetadataMapEntry =
    comm::Message<Eventupdates__EventMetadataMapEntry, eventupdates__event_metadata_map_entry__init>;

const std::uint16_t UTF8 = 1209;
const char* const SUMMARY_TEMPORARY = "summary.tmp";
const char* const SUMMARY_FILE = "summary.json";
// Dumps hold the application's data: only the agent's user may read them.
const mode_t DUMP_FOLDER_MODE = 0700;
const mode_t DUMP_FILE_MODE = 0600;

// Events are addressed to whichever server takes them, unlike a response, which sendResponse
// directs to the server that asked.
comm::SendContext anyServer() {
    return comm::SendContext(0, comm::Target::Server(comm::Target::ANY_SERVER),
                             PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
}

// Creates an entry with only its key set and links it into the map; the caller fills in the value
// through the returned pointer afterwards. That works because the map refers to this same entry.
// The pointer outlives the local wrapper, so the entry's memory has to belong to the allocator,
// and the entry is usable only as long as the message built from it.
Eventupdates__EventMetadataMapEntry* appendEntry(comm::MessageAllocator& allocator, EventMetadataMap& map,
                                                 Eventupdates__EventMetadataKey key) {
    EventMetadataMapEntry entry = EventMetadataMapEntry::create(allocator);
    entry->key = key;
    // The two member pointers name the counter and the array that append has to keep in step.
    map.append(allocator, &Eventupdates__EventMetadataMap::n_entry, &Eventupdates__EventMetadataMap::entry,
               entry.get());
    return entry.get();
}

// The longest result is "0x" plus 16 digits plus the terminator, 19 bytes, so the buffer of 24
// cannot truncate. For example, 255 becomes 0xff, without leading zeros.
std::string hexText(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
    return buffer;
}

// One "key": value line of the summary; the caller adds the separator.
std::string memberLine(const char* key, const std::string& valueText) {
    // The value must already be valid JSON text: numbers are passed as they are, strings through
    // stringValue. memberLine("PID", "42") gives a tab followed by "PID": 42.
    return std::string("\t") + JSONValue(key).stringify() + ": " + valueText;
}

// Quotes and escapes the text, so that a quote or backslash in a path or command line cannot break
// the summary.
std::string stringValue(const std::string& text) { return JSONValue(text).stringify(); }

// A command line that cannot be read becomes an empty string, which writeSummaryFile leaves out;
// the summary does not fail over it. The truncation flag is not passed on, so a shortened text
// looks like a complete one.
std::string commandLineText() {
    bool truncated = false;
    try {
        return agent::readShownProcessCommandLine(&truncated);
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

// Takes the process-wide slot only if it is free. A second controller built while the first still
// holds it stays invisible to getInstance until its own initialize succeeds.
HeapDumpController::HeapDumpController() : busy_(false), agent_(nullptr) {
    HeapDumpController* expected = nullptr;
    current.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
}

// Clears the slot only if it still points here. When a newer controller has been initialised in
// the meantime, the exchange fails and the newer one stays current.
HeapDumpController::~HeapDumpController() {
    HeapDumpController* expected = this;
    current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// Null before initialize, so callers either pass the result to KESTROVA_LOGF or check
// isDebugLogging first.
Log* HeapDumpController::getLog() const {
    agent::Agent* agent = getAgent();
    return agent != nullptr ? agent->getLog() : nullptr;
}

// True also proves that getLog() is not null; the direct getLog()->logf calls in this class rely
// on that and must stay behind this check. The flag handle is empty until initialize sets it,
// hence the test before get().
bool HeapDumpController::isDebugLogging() const {
    if (!debugFlag_ || !debugFlag_->get()) return false;
    Log* log = getLog();
    return log != nullptr && log->isEnabled(Log::LOG_DEBUG);
}

bool HeapDumpController::initialize(agent::Agent* agent, const FlagRegistry::BoolHandle& debugFlag, bool handlerFlag) {
    if (getAgent() != nullptr || agent == nullptr || agent->getDispatcher() == nullptr || !isSupported()) {
        return false;
    }
    debugFlag_ = debugFlag;
    // Stored after debugFlag_ with release order, so a thread that obtains the agent through
    // getAgent() also sees the flag handle. From here on tryStartRequest accepts requests.
    agent_.store(agent, std::memory_order_release);
    // The controller of a newer agent (one constructed after an earlier one
    // shut down) serves the requests from now on.
    current.store(this, std::memory_order_release);
    using Handler = comm::detail::RequestHandlerAsync<MemoryDumpRequestType>;
    // Registration comes last because a request may arrive as soon as it is done, and by then the
    // agent and the current pointer must be set. The handler captures a plain this pointer, so the
    // controller has to outlive the handler's use by the dispatcher.
    Handler::registerWith(
        *agent->getDispatcher(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__MEMORY_DUMP,
        std::make_shared<Handler>([this](const Handler::RequestContext& context, comm::MessageAllocator&) {
            handleMemoryDumpRequest(context);
        }),
        handlerFlag);
    if (isDebugLogging()) getLog()->log(Log::LOG_DEBUG, "HeapDumpController successfully initialized");
    return true;
}

void HeapDumpController::handleMemoryDumpRequest(const comm::BaseMessageContext& context) {
    // The cast relies on the handler being registered for MemoryDumpRequestType, which fixes the
    // type of the decoded message.
    const auto* request = reinterpret_cast<const Protocols__Messages__Memorydump__MemoryDumpRequest*>(context.message);
    // The completion is left unset, which marks the origin as the server in failRequest,
    // sendResponse, describeOrigin and the manual trigger entry. The result of tryStartRequest can
    // be dropped because a busy rejection or a refusal is answered by message.
    HeapDumpOrigin origin;
    origin.name = "Server";
    origin.messageId = context.messageId;
    origin.senderId = static_cast<std::uint32_t>(context.senderId);
    (void)tryStartRequest(origin, request->shouldforcegc != 0, static_cast<std::int32_t>(request->type));
}

// A true result means that the flag stays taken until onRequestDone; a false result or an
// exception means that it is free again or was never taken by this call. A subclass whose dump()
// returns normally must therefore make sure that onRequestDone is called once for the request.
bool HeapDumpController::tryStartRequest(const HeapDumpOrigin& origin, bool forceGC, std::int32_t type) {
    if (getAgent() == nullptr) return false;
    bool expected = false;
    // Test and claim are one atomic step, so of two simultaneous callers exactly one goes on.
    // Acquire order lets the winner see what the previous request wrote before releaseBusy.
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        // The loser must not touch busy_, which belongs to the running request. A server origin
        // gets FAILED with this text; an in-process origin has no request object to receive, so it
        // learns of the rejection from the return value.
        failRequest(origin, "pending heap dump request", nullptr);
        KESTROVA_LOGF(getLog(), Log::LOG_INFO, "HeapDumpController: pending request, thus rejecting request %s",
                      describeOrigin(origin).c_str());
        return false;
    }
    bool started = false;
    try {
        started = startRequest(origin, forceGC, type);
    } catch (...) {
        // A request that never reached the producer must not block every later one.
        releaseBusy();
        throw;
    }
    // Without a hand-over no producer will call onRequestDone, so the flag is returned here.
    if (!started) releaseBusy();
    return started;
}

bool HeapDumpController::startRequest(const HeapDumpOrigin& origin, bool forceGC, std::int32_t type) {
    const std::string folder = createDumpFolder();
    const std::string path = folder + "/" + getDumpFileName(origin);
    boost::shared_ptr<HeapDumpRequest> request = createRequest(folder, path, forceGC, type, origin);
    // createRequest is virtual, so an override may return an empty pointer.
    if (!request) throw std::runtime_error("failed to create heap dump request object");
    KESTROVA_LOGF(getLog(), Log::LOG_INFO, "HeapDumpController: new request %s (%s, %s, %s, %d, %" PRIx64 ")",
                  request->describe().c_str(), describeOrigin(origin).c_str(), folder.c_str(),
                  forceGC ? "forceGC" : "noForceGC", type, request->getId());
    // The hook runs before the state is read, so an override can still refuse the request by
    // leaving it in a state other than CREATED or INITIATED; its error text then becomes the
    // failure reason.
    onRequestCreated(request);
    const HeapDumpRequest::State state = request->getState();
    const bool handedOver = state == HeapDumpRequest::CREATED || state == HeapDumpRequest::INITIATED;
    if (handedOver) {
        dump(request);
        // OK tells the server that the dump was accepted and where its folder is, not that the
        // file is complete, since dump() may continue on another thread. An origin with a
        // completion hears nothing here and is called from onRequestDone.
        if (!origin.completion) sendResponse(origin, "OK", folder);
    } else {
        // The request is passed as null on purpose of the interface: a completion is not called
        // for a refusal, and the false result reports it instead.
        failRequest(origin, request->getErrorText(), nullptr);
    }
    return handedOver;
}

boost::shared_ptr<HeapDumpRequest> HeapDumpController::createRequest(const std::string& folder, const std::string& path,
                                                                     bool forceGC, std::int32_t type,
                                                                     const HeapDumpOrigin& origin) {
    return boost::shared_ptr<HeapDumpRequest>(new HeapDumpRequest(folder, path, forceGC, type, origin));
}

std::string HeapDumpController::getDumpFileName(const HeapDumpOrigin&) {
    agent::Agent* agent = getAgent();
    const agent::AgentType type = agent != nullptr ? agent->getAgentType() : agent::AGENT_TYPE_UNKNOWN;
    return std::string(agent::getAgentTypeName(type)) + ".memdump";
}

std::string HeapDumpController::createDumpFolder() {
    agent::Agent* agent = getAgent();
    if (agent == nullptr) throw std::runtime_error("heap dump controller not initialized");
    AprPool pool;
    // Only the agent's own configuration names the place: never the server.
    const std::string base = agent->getConfiguration().getMemoryDumpDirectory(pool.get()).toStdString();
    // Shared where the storage is (each dump folder in it is its user's own);
    // one that another user made or may write is refused.
    apr_status_t status = APR_SUCCESS;
    // A failure is kept as a status rather than passed on, so the loop is skipped and the
    // exception at the end reports it. name is still empty then, and the message shows the base
    // directory.
    try {
        static_cast<void>(util::file::openFolder(base, util::file::FolderUse::SHARED, true));
    } catch (const util::AprException& e) {
        status = e.getStatus();
    }
    std::string name;
    // The dump folder itself must be new: an existing one (an earlier dump of
    // the same second, or anything planted there) is never written into. The
    // name has a resolution of one second, so a second try waits for the next.
    for (int attempt = 0; status == APR_SUCCESS; ++attempt) {
        apr_time_exp_t now;
        if (apr_time_exp_lt(&now, apr_time_now()) != APR_SUCCESS) {
            throw std::runtime_error("error in dump folder name composition");
        }
        // tm_year counts from 1900 and tm_mon from 0, hence the corrections. On 5 March 2024 at
        // 14:07:09, process 812 gets <base>/20240305140709_812.
        name = formatString("%s/%04i%02i%02i%02i%02i%02i_%d", base.c_str(), now.tm_year + 1900, now.tm_mon + 1,
                            now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, static_cast<int>(util::getpid()));
        // mkdir both tests for and creates the folder in one step, so success proves that it is
        // new; a separate existence check would leave a gap.
        if (::mkdir(name.c_str(), DUMP_FOLDER_MODE) == 0) return name;
        status = APR_FROM_OS_ERROR(errno);
        // Only an existing name is worth a retry, and only once; other errors, such as a missing
        // permission, would not change within a second.
        if (errno != EEXIST || attempt > 0) break;
        // Sleeps just to the next full second: with tm_usec at 300000 it waits 700000
        // microseconds. The status is then reset, because the loop condition would otherwise end
        // the loop before the second try.
        apr_sleep(apr_time_from_sec(1) - now.tm_usec);
        status = APR_SUCCESS;
    }
    if (name.empty()) name = base;
    throw std::runtime_error("failed to create dump folder " + name + " (" + aprErrorText(status) + ")");
}

// A null error means success. The steps share one try block, so a failing step skips those after
// it: if the size cannot be read, there is no summary, refresh or completion call, only a log
// line.
void HeapDumpController::onRequestDone(HeapDumpRequest& request, const char* error) {
    KESTROVA_LOGF(getLog(), Log::LOG_INFO, "%s: onRequestDone (%s)", request.describe().c_str(),
                  error != nullptr ? error : "success");
    try {
        std::string status;
        if (error == nullptr) {
            // Read first, because the summary and the refresh event both report this value. A
            // failed dump skips it, as there may be no file.
            request.fileSize_ = getFileSize(request.getPath());
            if (isDebugLogging()) {
                getLog()->logf(Log::LOG_DEBUG, "%s: heap dump file size is %" PRIu64, request.describe().c_str(),
                               request.fileSize_);
            }
            status = "OK";
        } else {
            status = error;
        }
        // Written before the completion runs, so a callback can already find the summary beside
        // the dump.
        writeSummaryFile(request, status);
        if (request.activationSent_) sendEventRefresh(request);
        if (request.origin_.completion) request.origin_.completion(&request, error);
    } catch (const std::exception& failure) {
        KESTROVA_LOGF(getLog(), Log::LOG_INFO, "%s: failed to send response (%s)", request.describe().c_str(),
                      agent::Agent::getExceptionMessage(failure).c_str());
    } catch (...) {
        KESTROVA_LOGF(getLog(), Log::LOG_INFO, "%s: unknown exception sending response", request.describe().c_str());
    }
    // Stands after the handlers, so success and caught failures both reach it. It must stay last:
    // once the flag is free, another thread may start the next request.
    releaseBusy();
}

void HeapDumpController::releaseBusy() {
    // Publishes the finished request to whoever takes the controller next.
    busy_.store(false, std::memory_order_release);
}

void HeapDumpController::writeSummaryFile(HeapDumpRequest& request, const std::string& status) {
    agent::Agent* agent = getAgent();
    const std::string temporary = request.getFolder() + "/" + SUMMARY_TEMPORARY;
    const std::string final = request.getFolder() + "/" + SUMMARY_FILE;
    std::vector<std::string> lines;
    // Writes each id twice, for example "PG": 255 and "PG Hex": "0xff". JSON has no hexadecimal
    // numbers, so that form is a string; it also keeps all digits for readers that hold numbers as
    // doubles, which are exact only up to 2^53.
    auto idLines = [&lines](const char* key, std::uint64_t value) {
        lines.push_back(memberLine(key, std::to_string(value)));
        lines.push_back(memberLine((std::string(key) + " Hex").c_str(), stringValue(hexText(value))));
    };
    lines.push_back(memberLine("status", stringValue(status)));
    if (agent != nullptr) {
        lines.push_back(memberLine("agentType", stringValue(agent::getAgentTypeName(agent->getAgentType()))));
        lines.push_back(memberLine("agentVersion", stringValue(agent->getAgentVersion().toString())));
        lines.push_back(memberLine("installerVersion", stringValue(agent->getInstallerVersion().toString())));
        lines.push_back(memberLine("PG name", stringValue(agent->getProcessGroupIdText())));
        idLines("PG", agent->getProcessGroupId());
        idLines("PGI", agent->getProcessGroupInstanceId());
        idLines("PID", static_cast<std::uint64_t>(agent->getProcessId()));
    }
    idLines("NaturalEventId", request.getId());
    if (agent != nullptr) lines.push_back(memberLine("hostName", stringValue(agent->getHostName())));
    lines.push_back(memberLine("heapDumpFileName", stringValue(Path::getFileName(request.getPath()))));
    lines.push_back(memberLine("heapDumpFileSize", std::to_string(request.getFileSize())));
    const std::string commandLine = commandLineText();
    if (!commandLine.empty()) lines.push_back(memberLine("commandline", stringValue(commandLine)));
    const std::int64_t created = static_cast<std::int64_t>(nowMillis());
    lines.push_back(memberLine("created", stringValue(formatUtcTime(apr_time_from_msec(created), 0, true))));
    std::string text = "{\n";
    // The comma goes after each line except the last, since JSON allows no trailing one. lines is
    // never empty, because the status is always added.
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    text += "}\n";

    if (isDebugLogging()) {
        getLog()->logf(Log::LOG_DEBUG, "%s: writing summary to %s", request.describe().c_str(), temporary.c_str());
    }
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a symbolic link, so the text
    // goes only into a file created here. O_CLOEXEC keeps the descriptor from programs the process
    // starts.
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DUMP_FILE_MODE));
    if (file.get() < 0) KESTROVA_THROW(BaseException, "error creating summary file");
    std::size_t written = 0;
    // write may take only part of the text: if 600 of 1000 bytes go out, the next round writes the
    // remaining 400 from offset 600. An interrupted call is repeated, while a result of 0 counts
    // as an error, since repeating it could loop forever.
    while (written < text.size()) {
        const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) KESTROVA_THROW(BaseException, "error writing summary file");
        written += static_cast<std::size_t>(count);
    }
    // release() gives up ownership first, so the destructor does not close the same number again.
    // The result is checked because some file systems report a write error only on close.
    if (::close(file.release()) != 0) KESTROVA_THROW(BaseException, "error writing summary file");
    AprPool pool;
    // Both names lie in the same folder, so the rename replaces the name in one step and a reader
    // never finds a half-written summary.json.
    File::rename(temporary, final, pool.get());
    if (isDebugLogging()) {
        getLog()->logf(Log::LOG_DEBUG, "HeapDumpController: renamed %s to %s", temporary.c_str(), final.c_str());
    }
}

std::uint64_t HeapDumpController::getFileSize(const std::string& path) {
    AprPool pool;
    const DirectoryEntry entry = File::stat(path, pool.get(), true, APR_FINFO_SIZE);
    // APR can return from a stat without having filled in each requested field; the valid mask
    // tells whether the size is real.
    if ((entry.getFileInfo().valid & APR_FINFO_SIZE) == 0) throw std::runtime_error("APR_FINFO_SIZE not valid");
    return static_cast<std::uint64_t>(entry.getSize());
}

// Reports a failure by the origin's route: a message without a completion, the callback when there
// is both a completion and a request, otherwise the log line alone.
void HeapDumpController::failRequest(const HeapDumpOrigin& origin, const std::string& error, HeapDumpRequest* request) {
    KESTROVA_LOGF(getLog(), Log::LOG_INFO, "%s failed with: %s", describeOrigin(origin).c_str(), error.c_str());
    if (!origin.completion) {
        sendResponse(origin, "FAILED", error);
    } else if (request != nullptr) {
        origin.completion(request, error.c_str());
    }
}

void HeapDumpController::sendResponse(const HeapDumpOrigin& origin, const char* status, const std::string& result) {
    if (origin.completion) return;
    if (isDebugLogging()) {
        getLog()->logf(Log::LOG_DEBUG, "%s sending response %s(%s)", describeOrigin(origin).c_str(), status,
                       result.c_str());
    }
    agent::Agent* agent = getAgent();
    comm::Dispatcher* dispatcher = agent != nullptr ? agent->getDispatcher() : nullptr;
    if (dispatcher == nullptr) {
        KESTROVA_LOGF(getLog(), Log::LOG_WARNING, "HeapDumpController: no dispatcher (%s - %s)", status,
                      result.c_str());
        return;
    }
    comm::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    MemoryDumpResponse response = MemoryDumpResponse::create(allocator);
    comm::DispatchableUniqueMessage holder = comm::DispatchableUniqueMessage::wrap(allocator, response.base());
    response.setString(allocator, &Protocols__Messages__Memorydump__MemoryDumpResponse::status,
                       EncodedString(status, UTF8));
    response.setString(allocator, &Protocols__Messages__Memorydump__MemoryDumpResponse::result,
                       EncodedString(result, UTF8));
    // Undoes the unsigned cast made when the request arrived, so an id kept as 4294967295 becomes
    // -1 again. The message id goes along with the answer to tie it to its request.
    const std::int32_t sender = static_cast<std::int32_t>(origin.senderId);
    dispatcher->sendAsync(holder,
                          comm::SendContext(0, comm::Target::Server(sender), PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                          origin.messageId);
}

void HeapDumpController::sendEventActivation(HeapDumpRequest& request) {
    const bool debug = isDebugLogging();
    if (debug) {
        getLog()->logf(Log::LOG_DEBUG, "%s: sending synchronous EventActivation event", request.describe().c_str());
    }
    try {
        agent::Agent* agent = getAgent();
        comm::Dispatcher* dispatcher = agent != nullptr ? agent->getDispatcher() : nullptr;
        if (dispatcher == nullptr) throw std::runtime_error("no dispatcher");
        comm::MessageAllocator& allocator = dispatcher->getMessageAllocator();
        EventActivation event = EventActivation::create(allocator);
        comm::DispatchableUniqueMessage holder = comm::DispatchableUniqueMessage::wrap(allocator, event.base());
        // In protobuf-c an optional number is sent only if its has_ member is set; a value
        // assigned without it would be silently left out.
        event->has_eventid = true;
        event->eventid = request.getId();
        event->has_agentid = true;
        // Widening through the signed type keeps the sign: an id of -2 becomes 0xFFFFFFFFFFFFFFFE
        // rather than 0x00000000FFFFFFFE.
        event->agentid = static_cast<std::uint64_t>(static_cast<std::int64_t>(agent->getAgentId()));
        event->has_eventtype = true;
        event->eventtype = EVENTUPDATES__EVENT_TYPE__PGI_MEMDUMP;
        event->has_entityid = true;
        event->entityid = agent->getProcessGroupInstanceId();
        const std::uint64_t now = nowMillis();
        event->has_smin = event->has_smax = event->has_timestamp = true;
        event->smin = event->smax = event->timestamp = now;
        event->has_timeoutmillis = true;
        event->timeoutmillis = getEventTimeoutMillis();
        EventMetadataMap map = EventMetadataMap::create(allocator);
        event->eventmetadata = map.get();
        Eventupdates__EventMetadataMapEntry* path =
            appendEntry(allocator, map, EVENTUPDATES__EVENT_METADATA_KEY__MEMDUMP_PATH);
        EventMetadataMapEntry(path).setString(allocator, &Eventupdates__EventMetadataMapEntry::stringvalue,
                                              EncodedString(request.getPath(), UTF8));
        // A request without a completion came from the server and is reported as triggered
        // manually.
        const bool manual = !request.getOrigin().completion;
        Eventupdates__EventMetadataMapEntry* trigger =
            appendEntry(allocator, map, EVENTUPDATES__EVENT_METADATA_KEY__MEMDUMP_TRIGGER_MANUAL);
        trigger->has_boolvalue = true;
        trigger->boolvalue = manual;
        if (debug) {
            getLog()->logf(Log::LOG_DEBUG, "%s: adding event map entries MEMDUMP_PATH=%s, MEMDUMP_TRIGGER_MANUAL=%d",
                           request.describe().c_str(), request.getPath().c_str(), manual ? 1 : 0);
        }
        dispatcher->sendSyncEvent(holder.release(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__EVENT_ACTIVATION_V2,
                                  anyServer(), nullptr);
        // Set only after the synchronous send returned without throwing. If it failed, the flag
        // stays as it was and sendEventRefresh does not update an event that was never announced.
        request.activationSent_ = true;
        if (debug) getLog()->logf(Log::LOG_DEBUG, "%s: EventActivation event sent", request.describe().c_str());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), Log::LOG_INFO, "%s: failed to send EventActivation - %s", request.describe().c_str(),
                      agent::Agent::getExceptionMessage(error).c_str());
    }
}

// Updates the event that sendEventActivation opened, using the same request id as event id. Errors
// are not caught here; onRequestDone catches them.
void HeapDumpController::sendEventRefresh(HeapDumpRequest& request) {
    if (!request.isActivationSent()) return;
    const bool debug = isDebugLogging();
    if (debug) getLog()->logf(Log::LOG_DEBUG, "%s: sending EventRefresh", request.describe().c_str());
    agent::Agent* agent = getAgent();
    comm::Dispatcher* dispatcher = agent != nullptr ? agent->getDispatcher() : nullptr;
    if (dispatcher == nullptr) return;
    comm::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    EventRefresh event = EventRefresh::create(allocator);
    comm::DispatchableUniqueMessage holder = comm::DispatchableUniqueMessage::wrap(allocator, event.base());
    event->eventid = request.getId();
    event->has_eventtype = true;
    event->eventtype = EVENTUPDATES__EVENT_TYPE__PGI_MEMDUMP;
    event->has_timeoutmillis = true;
    // Replaces the timeout of the activation, which is 900000 ms (15 minutes) unless a subclass
    // overrides it, now that the dump has ended.
    event->timeoutmillis = 0;
    EventMetadataMap map = EventMetadataMap::create(allocator);
    event->changedeventmetadata = map.get();
    Eventupdates__EventMetadataMapEntry* size =
        appendEntry(allocator, map, EVENTUPDATES__EVENT_METADATA_KEY__MEMDUMP_SIZE_IN_BYTES);
    size->has_int64value = true;
    size->int64value = static_cast<std::int64_t>(request.getFileSize());
    if (debug) {
        getLog()->logf(Log::LOG_DEBUG, "%s: adding event map entry MEMDUMP_SIZE_IN_BYTES=%" PRIu64,
                       request.describe().c_str(), request.getFileSize());
    }
    dispatcher->sendAsync(holder, anyServer(), 0);
    if (debug) getLog()->logf(Log::LOG_DEBUG, "%s: sent EventRefresh", request.describe().c_str());
}

// Sender 7 with message 42 gives Server#7:42. A null name yields an empty string, because building
// a std::string from null is undefined.
std::string HeapDumpController::describeOrigin(const HeapDumpOrigin& origin) {
    if (origin.completion) return origin.name != nullptr ? origin.name : "";
    return "Server#" + std::to_string(origin.senderId) + ":" + std::to_string(origin.messageId);
}

// Being static, it takes the clock from the current controller's agent, which need not be the
// controller that calls it. Negative times and clock exceptions also become 0, so callers cannot
// tell them from a missing clock.
std::uint64_t HeapDumpController::nowMillis() {
    HeapDumpController* controller = getInstance();
    agent::Agent* agent = controller != nullptr ? controller->getAgent() : nullptr;
    agent::ClusterTimeProvider* clock = agent != nullptr ? agent->getClusterTimeProvider() : nullptr;
    if (clock == nullptr) return 0;
    try {
        const std::int64_t millis = clock->getTimeMillis();
        return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::uint64_t HeapDumpController::nextRequestId() {
    std::uint32_t halves[2] = {0, 0};
    randomGenerator_.nextBytes(halves, sizeof halves);
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    // Halves of 1 and 2 give 0x0000000100000002.
    return (static_cast<std::uint64_t>(halves[0]) << 32) | halves[1];
}

}  // namespace util
