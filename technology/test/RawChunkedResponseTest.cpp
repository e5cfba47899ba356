// A raw socket server on loopback sends a chunked HTML response through the
// HTTP wrapper, the re-chunking and look-ahead wrappers and the automatic
// injector, piece by piece as a technology that hands the agent raw bytes
// would; curl and python's http.client read the page with the tag.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InjectionChecks.h"
#include "StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/HttpFilterWrapper.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/RechunkDataFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "testsupport/ChildProcess.h"

namespace {

using namespace technology::ws::filter;

// Must not occur in the page itself, or finding it in the response would prove nothing.
const std::string chunkedTag = "<script src=\"/ba.js\"></script>";

// The 300 rows bring the page to 4466 bytes, which makes seven chunks, so the chain meets it bit
// by bit.
std::string chunkedPage() {
    std::string body = "<!DOCTYPE html>\n<html><head><title>shop</title></head><body>\n";
    for (int i = 0; i < 300; ++i) body += "<p>row " + std::to_string(i) + "</p>\n";
    return body + "</body></html>\n";
}

// The raw response: head, then the page in chunks of 700 bytes, cut into
// pieces of 500 bytes (so pieces and chunks never line up).
std::vector<std::string> rawPieces(const std::string& text) {
    std::string raw =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n";
    for (size_t at = 0; at < text.size(); at += 700) {
        const std::string chunk = text.substr(at, 700);
        char size[32];
        snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        raw += size + chunk + "\r\n";
    }
    raw += "0\r\n\r\n";
    std::vector<std::string> pieces;
    for (size_t at = 0; at < raw.size(); at += 500) pieces.push_back(raw.substr(at, 500));
    return pieces;
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return instead of a SIGPIPE that would end the test process; the
        // rest is then dropped, and the checks on the client's output have to show it.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Answers one connection: reads the request head, then passes the raw
// pieces through a fresh chain and sends what leaves it.
void answer(int client, const std::vector<std::string>& pieces) {
    std::string request;
    char buffer[4096];
    // The request head may arrive in several reads and is complete at the empty line.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    DataStreamFilterChain chain;
    auto owned = std::make_unique<HttpFilterWrapper>(nullptr);
    // The chain takes ownership, so this plain pointer is kept to feed the wrapper and is valid
    // only while the chain lives.
    HttpFilterWrapper* http = owned.get();
    chain.appendHttpWrapper(std::move(owned));
    // Order matters: the re-chunking step strips the chunk framing so that the filters after it
    // see plain page text, and frames the edited result again.
    chain.append(std::make_unique<WrappingFilter>(std::make_unique<RechunkDataFragment>(nullptr)));
    chain.append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    chain.append(std::make_unique<AutoHtmlInjector>(nullptr, chunkedTag, false, 100000));
    bool headSent = false;
    size_t bodySent = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        technologytest::StringFragment raw(pieces[i], i + 1 == pieces.size());
        // The wrapper needs the piece before the chain runs, as it splits the head from the body;
        // until the head is complete nothing is passed on.
        http->setFragment(&raw);
        if (!http->isHeadComplete()) continue;
        static_cast<void>(chain.getFirst()->process(raw));
        if (!headSent) {
            // The returned head lacks the empty line that ends it, so it is added here.
            sendAll(client, http->getHead() + "\r\n");
            headSent = true;
        }
        // getBodyContent grows from piece to piece, and bodySent marks what the client has already
        // been sent, so just the new tail goes out.
        sendAll(client, http->getBodyContent().substr(bodySent));
        bodySent = http->getBodyContent().size();
    }
    ::close(client);
}

TEST(RawChunkedResponseTest, CurlAndPythonReadThePageWithTheTag) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then reports it
    // for the URLs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, ::listen(listener, 4));
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string text = chunkedPage();
    const std::vector<std::string> pieces = rawPieces(text);
    std::thread server([&] {
        // One connection for curl and one for python. The count must match the clients started
        // below, or join waits on an accept that gets no connection.
        for (int i = 0; i < 2; ++i) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            answer(client, pieces);
        }
    });
    const testsupport::ChildResult curl = testsupport::runShell("curl -s --max-time 20 http://127.0.0.1:" + port + "/");
    const testsupport::ChildResult python = testsupport::runShell(
        "python3 -c 'import http.client, sys; c = http.client.HTTPConnection(\"127.0.0.1\", " + port +
        ", timeout=20); c.request(\"GET\", \"/\"); r = c.getresponse(); "
        "sys.stdout.write(r.getheader(\"Transfer-Encoding\") + \"|\" + r.read().decode())'");
    server.join();
    ::close(listener);
    EXPECT_EQ(0, curl.exitCode);
    EXPECT_TRUE(technologytest::isSingleInsertion(text, curl.output, chunkedTag)) << curl.output.substr(0, 300);
    EXPECT_NE(std::string::npos, curl.output.find(chunkedTag));
    EXPECT_EQ(0, python.exitCode);
    // Each client decodes the chunks itself, so equal pages show that the new framing is valid for
    // both and that the header still announces it.
    EXPECT_EQ("chunked|" + curl.output, python.output);
}

}  // namespace
