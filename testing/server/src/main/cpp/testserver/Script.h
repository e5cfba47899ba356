// The answers the test server gives, set by the test (or a JSON script file):
// canned responses by content type, server requests to deliver with the next
// response to a synchronous request, and one-shot actions for the next posts
// (status code, delay, garbage, truncated or empty body, stall). Thread-safe:
// tests change it while the server's connection threads read it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/StdMutex.h"

namespace testserver {

struct CannedMessage {
    int contentType = 0;
    std::string content;       // packed inner message
    int errorCode = 0;         // ERROR_CODE of the routing header
    int targetId = 0;          // server requests: the agent addressed (0: none named)
    int senderId = 0;          // server requests: the server that asks (0: none named)
    std::size_t fromPost = 0;  // server requests: not in the answer to an earlier post
};

enum class BodyKind { NORMAL, GARBAGE, TRUNCATED, EMPTY };

// What the server does with one POST.
struct Action {
    int status = 200;
    int delayMillis = 0;
    BodyKind body = BodyKind::NORMAL;
    // Read the request, then answer nothing until the server stops.
    bool stall = false;
    // Answer with a readable container that holds no response to the post's requests.
    bool unanswered = false;
    // With a 3xx status: the Location header of the answer.
    std::string location;
};

// How the server answers one file chunk request instead of accepting it.
struct ChunkAnswer {
    // FILEHANDLING_ERROR_CODE of the answer; not NO_ERROR: the chunk is refused.
    int errorCode = 0;
    // Added to the chunk id the answer names; not 0: the chunk is refused.
    int chunkIdOffset = 0;
    // Added to the handle id the answer names; not 0: the chunk is refused.
    long long handleIdOffset = 0;
};

class Script {
public:
    // The content of the answer to every request of this content type.
    void setResponse(int contentType, std::string packedContent, int errorCode = 0);
    void clearResponse(int contentType);
    // A request of the server, delivered inside the next answer to a request,
    // addressed to the agent with targetId (0: no id in the routing header).
    void addServerRequest(int contentType, std::string packedContent, int targetId = 0);
    // Actions apply to the next posts in order; afterwards posts get 200.
    void pushAction(const Action& action);
    // Drops the actions no post has taken yet.
    void clearActions();
    // Answers to the next file chunk requests, in order; afterwards chunks are accepted.
    void pushChunkAnswer(const ChunkAnswer& answer);

    // Reads a script: {"responses":[{"contentType":"CLUSTER_TIME",
    // "messageType":"...", "content":{...}, "errorCode":"REQUEST_REJECTED"}],
    // "serverRequests":[{"contentType":"PING", "content":{}, "fromPost":3, "senderId":7}],
    // "actions":[{"status":503, "delayMillis":10, "body":"garbage", "stall":false,
    // "unanswered":true}],
    // "chunkAnswers":[{"errorCode":"RESEND_CHUNK", "chunkIdOffset":1, "handleIdOffset":0}]}.
    // False with `error` set when the text or a content does not fit.
    [[nodiscard]] bool loadJson(const std::string& json, std::string& error);

    Action nextAction();
    [[nodiscard]] bool responseFor(int contentType, CannedMessage& out) const;
    // The server requests due in the answer to post number `post`.
    std::vector<CannedMessage> takeServerRequests(std::size_t post = SIZE_MAX);
    // The scripted answer to the next chunk request (a default one when none is left).
    ChunkAnswer nextChunkAnswer();

private:
    mutable util::StdMutex mutex_;
    std::map<int, CannedMessage> responses_;
    std::vector<CannedMessage> serverRequests_;
    std::deque<Action> actions_;
    std::deque<ChunkAnswer> chunkAnswers_;
};

}  // namespace testserver
