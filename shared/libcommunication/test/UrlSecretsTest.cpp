// Passwords of server and proxy URLs, however malformed the URL, never pass
// the log's redaction: the configuration registers them as it reads the
// options, and whatever libcurl says of a URL it cannot use (its error texts
// in the "not working" lines) holds them only in forms the redaction hides.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CommunicationTestSupport.h"
#include "DispatcherFixture.h"
#include "agent/Configuration.h"
#include "testsupport/DiscardingLog.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

namespace {

using communicationtest::DispatcherTest;

// What a password may hold that a careless reader takes for the end of the
// user information, of the URL or of the list; a proxy text libcurl refuses.
const char* const PASSWORD_PIECES[] = {";", "]", "/", "@", "%3A", "?", "#", ":", "[", "\\", "%40", "'", "\"", "&"};
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+!*^$()";

std::string randomPassword(std::mt19937& random) {
    std::string password;
    const int pieces = 2 + static_cast<int>(random() % 3);
    for (int piece = 0; piece < pieces; ++piece) {
        for (int i = 0; i < 6; ++i) password += ALPHABET[random() % (sizeof ALPHABET - 1)];
        password += PASSWORD_PIECES[random() % (sizeof PASSWORD_PIECES / sizeof PASSWORD_PIECES[0])];
    }
    return password;
}

std::string leakedPiece(const std::string& secret, const std::string& text) {
    for (std::size_t i = 0; i + 6 <= secret.size(); ++i) {
        if (text.find(secret.substr(i, 6)) != std::string::npos) return secret.substr(i, 6);
    }
    return "";
}

class UrlSecretsTest : public DispatcherTest {
protected:
    void TearDown() override {
        DispatcherTest::TearDown();
        util::secrets::clearForTest();
    }

    // The options read as the agent reads them (the secrets they hold
    // registered); the server URLs they give.
    static std::vector<std::string> readOptions(const std::string& text) {
        testsupport::DiscardingLog log;
        util::FlagRegistry flags;
        agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &flags, agent::ProcessGroupFacts());
        configuration.parseOptionString(text.c_str(), 20);
        return configuration.getServerUrls();
    }

    // Every recorded line as the agent's log writes it.
    std::string redactedLines() {
        std::string shown;
        for (std::string line : agent_.log.lines()) {
            util::secrets::redact(line);
            shown += line + "\n";
        }
        return shown;
    }
};

TEST_F(UrlSecretsTest, proxyAndServerPasswordsNeverReachALogLine) {
    const std::string closed = "127.0.0.1:1";
    std::random_device device;
    for (const unsigned seed : {131u, static_cast<unsigned>(device())}) {
        std::mt19937 random(seed);
        for (int i = 0; i < 110; ++i) {
            util::secrets::clearForTest();
            agent_.log.clear();
            const std::string password = randomPassword(random);
            const bool proxyCase = i % 2 == 0;
            std::string proxy;
            std::vector<std::string> urls{server_.url() + "/communication"};
            if (proxyCase) {
                // A token as the user, no password: "http://S@h:9:".
                static const char* const SHAPES[] = {
                    "http://alice:%s@%s",     "http://alice:%s@%s:",         "alice:%s@%s",
                    "socks5://alice:%s@%s/x", "http://alice:%s@%s;http://b", "http://%s@%s:"};
                const std::string shape = SHAPES[random() % (sizeof SHAPES / sizeof SHAPES[0])];
                proxy = shape;
                proxy.replace(proxy.find("%s"), 2, password);
                proxy.replace(proxy.find("%s"), 2, closed);
                readOptions("proxy=" + proxy);
            } else {
                const std::string url = "http://user:" + password + "@" + closed + "/communication";
                urls = readOptions("server=" + url + ";" + urls[0]);
                ASSERT_EQ(2u, urls.size()) << "seed " << seed << ": " << url;
            }
            createDispatcher(communicationtest::DispatcherSizes());
            static_cast<void>(dispatcher_->initialize(urls, -1, true, proxy.c_str(), "", "", nullptr));
            dispatcher_->shutdown(false);
            dispatcher_.reset();
            const std::string shown = redactedLines();
            ASSERT_EQ("", leakedPiece(password, shown))
                << "seed " << seed << ", case " << i << ": " << (proxyCase ? proxy : urls[0]) << "\n"
                << shown;
        }
    }
}

}  // namespace
