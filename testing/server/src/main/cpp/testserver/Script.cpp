#include "testserver/Script.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "protocols/dispatching.pb.h"
#include "testserver/MessageCatalog.h"

namespace testserver {

namespace gp = google::protobuf;

void Script::setResponse(int contentType, std::string packedContent, int errorCode) {
    std::lock_guard<std::mutex> guard(mutex);
    responses[contentType] = CannedMessage{contentType, std::move(packedContent), errorCode};
}

void Script::clearResponse(int contentType) {
    std::lock_guard<std::mutex> guard(mutex);
    responses.erase(contentType);
}

void Script::addServerRequest(int contentType, std::string packedContent) {
    std::lock_guard<std::mutex> guard(mutex);
    serverRequests.push_back(CannedMessage{contentType, std::move(packedContent), 0});
}

void Script::pushAction(const Action& action) {
    std::lock_guard<std::mutex> guard(mutex);
    actions.push_back(action);
}

Action Script::nextAction() {
    std::lock_guard<std::mutex> guard(mutex);
    if (actions.empty()) {
        return Action();
    }
    Action action = actions.front();
    actions.pop_front();
    return action;
}

bool Script::responseFor(int contentType, CannedMessage& out) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = responses.find(contentType);
    if (found == responses.end()) {
        return false;
    }
    out = found->second;
    return true;
}

std::vector<CannedMessage> Script::takeServerRequests() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<CannedMessage> taken;
    taken.swap(serverRequests);
    return taken;
}

namespace {

const gp::Value* member(const gp::Struct& object, const char* name) {
    auto found = object.fields().find(name);
    return found == object.fields().end() ? nullptr : &found->second;
}

std::string text(const gp::Struct& object, const char* name) {
    const gp::Value* value = member(object, name);
    return value != nullptr && value->has_string_value() ? value->string_value() : std::string();
}

// One canned message of a script entry: content type, message type and
// content as JSON of that type.
bool readMessage(const gp::Struct& entry, bool serverRequest, CannedMessage& out, std::string& error) {
    const MessageCatalog& catalog = MessageCatalog::instance();
    out.contentType = catalog.contentTypeNumber(text(entry, "contentType"));
    if (out.contentType < 0) {
        error = "unknown contentType '" + text(entry, "contentType") + "'";
        return false;
    }
    const std::string typeName = text(entry, "messageType");
    const gp::Descriptor* type = typeName.empty() ? (serverRequest ? catalog.serverRequestType(out.contentType)
                                                                   : catalog.responseType(out.contentType))
                                                  : catalog.findMessage(typeName);
    if (type == nullptr) {
        error = "no message type for " + text(entry, "contentType");
        return false;
    }
    std::unique_ptr<gp::Message> message = catalog.newMessage(type);
    if (const gp::Value* content = member(entry, "content")) {
        std::string json;
        if (!gp::util::MessageToJsonString(*content, &json).ok() ||
            !gp::util::JsonStringToMessage(json, message.get()).ok()) {
            error = "content does not fit " + type->full_name();
            return false;
        }
    }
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

}  // namespace

bool Script::loadJson(const std::string& json, std::string& error) {
    gp::Struct root;
    if (!gp::util::JsonStringToMessage(json, &root).ok()) {
        error = "script is not a JSON object";
        return false;
    }
    if (const gp::Value* list = member(root, "responses")) {
        for (const gp::Value& item : list->list_value().values()) {
            CannedMessage message;
            if (!readMessage(item.struct_value(), false, message, error)) {
                return false;
            }
            setResponse(message.contentType, message.content, message.errorCode);
        }
    }
    if (const gp::Value* list = member(root, "serverRequests")) {
        for (const gp::Value& item : list->list_value().values()) {
            CannedMessage message;
            if (!readMessage(item.struct_value(), true, message, error)) {
                return false;
            }
            addServerRequest(message.contentType, message.content);
        }
    }
    if (const gp::Value* list = member(root, "actions")) {
        for (const gp::Value& item : list->list_value().values()) {
            const gp::Struct& entry = item.struct_value();
            Action action;
            if (const gp::Value* status = member(entry, "status")) {
                action.status = static_cast<int>(status->number_value());
            }
            if (const gp::Value* delay = member(entry, "delayMillis")) {
                action.delayMillis = static_cast<int>(delay->number_value());
            }
            if (const gp::Value* stall = member(entry, "stall")) {
                action.stall = stall->bool_value();
            }
            const std::string body = text(entry, "body");
            if (body == "garbage") {
                action.body = BodyKind::GARBAGE;
            } else if (body == "truncated") {
                action.body = BodyKind::TRUNCATED;
            } else if (body == "empty") {
                action.body = BodyKind::EMPTY;
            } else if (!body.empty() && body != "normal") {
                error = "unknown body kind '" + body + "'";
                return false;
            }
            pushAction(action);
        }
    }
    return true;
}

}  // namespace testserver
