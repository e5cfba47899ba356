/*
 * Holds what the test server is to do next: lasting responses by content type, and queues of
 * server requests, post actions and chunk answers that are used up as they are taken. Tests fill
 * it through the setters or through loadJson(), which turns JSON entries into packed protobuf
 * content with the help of MessageCatalog. The server's connection threads draw from it with the
 * next..., responseFor() and takeServerRequests() calls. One mutex guards all four containers, and
 * results are handed out as copies or moved values, so no caller keeps a reference into them.
 */
#include "testserver/Script.h"

#include <google/protobuf/util/json_util.h>

#include <memory>

#include "JSONValue.h"
#include "protocols/dispatching.pb.h"
#include "protocols/messages/filetransfer.pb.h"
#include "testserver/MessageCatalog.h"
#include "util/LockGuard.h"

namespace testserver {

namespace gp = google::protobuf;

void Script::setResponse(int contentType, std::string packedContent, int errorCode) {
    util::LockGuard guard(mutex_);
    // A second call for the same content type replaces the first answer. Unlike the queued items,
    // a response stays until it is replaced or cleared.
    responses_[contentType] = CannedMessage{contentType, std::move(packedContent), errorCode};
}

void Script::clearResponse(int contentType) {
    util::LockGuard guard(mutex_);
    responses_.erase(contentType);
}

void Script::addServerRequest(int contentType, std::string packedContent, int targetId) {
    util::LockGuard guard(mutex_);
    // The 0 fills errorCode, which comes before targetId in CannedMessage. fromPost keeps its
    // default 0, so the request is due with the next fitting answer.
    serverRequests_.push_back(CannedMessage{contentType, std::move(packedContent), 0, targetId});
}

void Script::pushAction(const Action& action) {
    util::LockGuard guard(mutex_);
    actions_.push_back(action);
}

void Script::clearActions() {
    util::LockGuard guard(mutex_);
    actions_.clear();
}

void Script::pushChunkAnswer(const ChunkAnswer& answer) {
    util::LockGuard guard(mutex_);
    chunkAnswers_.push_back(answer);
}

ChunkAnswer Script::nextChunkAnswer() {
    util::LockGuard guard(mutex_);
    // An exhausted queue yields the default answer, whose zero error code and offsets mean that
    // the chunk is accepted.
    if (chunkAnswers_.empty()) return ChunkAnswer();
    ChunkAnswer answer = chunkAnswers_.front();
    chunkAnswers_.pop_front();
    return answer;
}

Action Script::nextAction() {
    util::LockGuard guard(mutex_);
    if (actions_.empty()) {
        // The default action is status 200 with a normal body and no delay, so posts beyond the
        // script are answered plainly.
        return Action();
    }
    Action action = actions_.front();
    actions_.pop_front();
    return action;
}

bool Script::responseFor(int contentType, CannedMessage& out) const {
    util::LockGuard guard(mutex_);
    auto found = responses_.find(contentType);
    if (found == responses_.end()) {
        return false;
    }
    // Copied under the lock, so a test may replace the response while the caller is still using
    // this one.
    out = found->second;
    return true;
}

std::vector<CannedMessage> Script::takeServerRequests(std::size_t post) {
    util::LockGuard guard(mutex_);
    std::vector<CannedMessage> taken;
    std::vector<CannedMessage> later;
    // Splits the queue and keeps the order within both parts. With fromPost values 0, 3, 0 and
    // post 2, the first and third are taken and the second waits for post 3 or later. The default
    // SIZE_MAX takes everything.
    for (CannedMessage& request : serverRequests_)
        (request.fromPost <= post ? taken : later).push_back(std::move(request));
    // Only the requests not yet due stay queued, so each one is handed out once.
    serverRequests_.swap(later);
    return taken;
}

namespace {

// The script is read with the agent's JSON tree: protobuf's Struct map code
// compiled into an instrumented build does not match the library's.
const JSONValue* member(const JSONValue& object, const char* name) {
    // Null for a missing member and for a parent that is no object, so callers need a single
    // check.
    return object.isObject() ? object.child(name) : nullptr;
}

std::string text(const JSONValue& object, const char* name) {
    const JSONValue* value = member(object, name);
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

// One canned message of a script entry: content type, message type and
// content as JSON of that type.
bool readMessage(const JSONValue& entry, bool serverRequest, CannedMessage& out, std::string& error) {
    // Fills contentType, content and errorCode of out. On failure it returns false with error set,
    // and out may be partly filled, so loadJson() drops it.
    const MessageCatalog& catalog = MessageCatalog::instance();
    // A missing contentType reads as an empty name, which the catalog answers with -1 like any
    // unknown name.
    out.contentType = catalog.contentTypeNumber(text(entry, "contentType"));
    if (out.contentType < 0) {
        error = "unknown contentType '" + text(entry, "contentType") + "'";
        return false;
    }
    const std::string typeName = text(entry, "messageType");
    // A messageType given in the script is looked up by its full protobuf name. Without one the
    // catalog chooses by direction: a request type for entries the server sends on its own, a
    // response type for answers.
    const gp::Descriptor* type = typeName.empty() ? (serverRequest ? catalog.serverRequestType(out.contentType)
                                                                   : catalog.responseType(out.contentType))
                                                  : catalog.findMessage(typeName);
    if (type == nullptr) {
        error = "no message type for " + text(entry, "contentType");
        return false;
    }
    std::unique_ptr<gp::Message> message = catalog.newMessage(type);
    // Without a content member the message stays empty, which passes the check below only if the
    // type has no required fields.
    if (const JSONValue* content = member(entry, "content")) {
        // The default parse options also reject fields that the type does not know, so a misspelt
        // name in a script fails here.
        if (!gp::util::JsonStringToMessage(JSON::stringify(content), message.get()).ok()) {
            error = "content does not fit " + type->full_name();
            return false;
        }
    }
    // Serializing needs all required fields set; checking first lets the error name the missing
    // ones.
    if (!message->IsInitialized()) {
        error = "content of " + type->full_name() + " misses " + message->InitializationErrorString();
        return false;
    }
    out.content = message->SerializeAsString();
    const std::string errorCode = text(entry, "errorCode");
    if (!errorCode.empty()) {
        protocols::dispatching::ERROR_CODE code;
        if (!protocols::dispatching::ERROR_CODE_Parse(errorCode, &code)) {
            error = "unknown errorCode '" + errorCode + "'";
            return false;
        }
        out.errorCode = code;
    }
    return true;
}

// The entries of a list member; none when it is absent or no list.
const JSONArray& items(const JSONValue& object, const char* name) {
    // A shared empty array lets the function return a reference that stays valid when the list is
    // absent.
    static const JSONArray none;
    const JSONValue* list = member(object, name);
    return list != nullptr && list->isArray() ? list->asArray() : none;
}

}  // namespace

// Entries take effect as they are read, section by section. When a later entry fails, the ones
// before it stay set, and repeated calls add to the queues instead of replacing them.
bool Script::loadJson(const std::string& json, std::string& error) {
    std::unique_ptr<JSONValue> root(JSON::parse(json.c_str()));
    if (root == nullptr || !root->isObject()) {
        error = "script is not a JSON object";
        return false;
    }
    for (const JSONValue* item : items(*root, "responses")) {
        CannedMessage message;
        if (!readMessage(*item, false, message, error)) {
            return false;
        }
        setResponse(message.contentType, message.content, message.errorCode);
    }
    for (const JSONValue* item : items(*root, "serverRequests")) {
        CannedMessage message;
        if (!readMessage(*item, true, message, error)) {
            return false;
        }
        if (const JSONValue* sender = member(*item, "senderId"))
            message.senderId = static_cast<int>(sender->asInteger());
        if (const JSONValue* fromPost = member(*item, "fromPost")) {
            message.fromPost = static_cast<std::size_t>(fromPost->asInteger());
        }
        // Queued directly because addServerRequest() takes neither senderId nor fromPost. The lock
        // covers just this push; the setters used for the other sections take the same mutex
        // themselves.
        util::LockGuard guard(mutex_);
        serverRequests_.push_back(std::move(message));
    }
    for (const JSONValue* entry : items(*root, "actions")) {
        Action action;
        if (const JSONValue* status = member(*entry, "status")) {
            action.status = static_cast<int>(status->asInteger());
        }
        if (const JSONValue* delay = member(*entry, "delayMillis")) {
            action.delayMillis = static_cast<int>(delay->asInteger());
        }
        if (const JSONValue* stall = member(*entry, "stall")) {
            // A value that is not a JSON boolean, such as 1 or "true", counts as false.
            action.stall = stall->isBool() && stall->asBool();
        }
        if (const JSONValue* unanswered = member(*entry, "unanswered")) {
            action.unanswered = unanswered->isBool() && unanswered->asBool();
        }
        const std::string body = text(*entry, "body");
        if (body == "garbage") {
            action.body = BodyKind::GARBAGE;
        } else if (body == "truncated") {
            action.body = BodyKind::TRUNCATED;
        } else if (body == "empty") {
            action.body = BodyKind::EMPTY;
        } else if (!body.empty() && body != "normal") {
            // An absent body and "normal" both keep BodyKind::NORMAL; any other word ends the
            // load, so a typing error does not pass as a normal answer.
            error = "unknown body kind '" + body + "'";
            return false;
        }
        pushAction(action);
    }
    for (const JSONValue* entry : items(*root, "chunkAnswers")) {
        ChunkAnswer answer;
        const std::string errorCode = text(*entry, "errorCode");
        if (!errorCode.empty()) {
            protocols::messages::FILEHANDLING_ERROR_CODE code;
            // Chunk answers use the file handling error codes, a different enumeration from the
            // routing header's ERROR_CODE that readMessage() parses.
            if (!protocols::messages::FILEHANDLING_ERROR_CODE_Parse(errorCode, &code)) {
                error = "unknown file handling errorCode '" + errorCode + "'";
                return false;
            }
            answer.errorCode = code;
        }
        if (const JSONValue* offset = member(*entry, "chunkIdOffset")) {
            answer.chunkIdOffset = static_cast<int>(offset->asInteger());
        }
        if (const JSONValue* offset = member(*entry, "handleIdOffset")) {
            answer.handleIdOffset = offset->asInteger();
        }
        pushChunkAnswer(answer);
    }
    return true;
}

}  // namespace testserver
