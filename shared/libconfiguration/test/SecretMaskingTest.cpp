#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

using testsupport::RecordingLog;

namespace {

// The tables read best as written.
// clang-format off
// Names a secret may follow, as options, variables and command-line flags give them.
const char* const SECRET_NAMES[] = {"tenanttoken", "--tenanttoken", "-tenanttoken", "QV_TENANTTOKEN",
                                    "VEMOR_TENANTTOKEN", "tenant-token", "token", "api-key", "apikey",
                                    "DB_PASSWORD", "passwd", "secret", "AWS_SECRET_ACCESS_KEY", "auth",
                                    "authorization", "cookie", "credentials", "passphrase", "session_key",
                                    "private-key", "x_pwd"};

// What may stand between a name and its secret: ASCII separators, escapes,
// quotes, look-alikes outside ASCII (fullwidth '=', U+A789 ':', no-break space,
// em space, ideographic space), nothing at all, and splits into another piece.
const char* const SEPARATORS[] = {"=",  ":",  " ",     "\t",    "%3D",   "%3d",   "\"",           "'",
                                  ",",  ";",  ".",     "/",     "\n",    "",      "\xEF\xBC\x9D", "\xEA\x9E\x89",
                                  "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", " = ", " : ", "=\"", "%3D%22",
                                  "&#61;", "\\x3d", "\\ ", "_", "==", "\r\n", ", ", " , ", "=,", ":\t", "  "};

// Where the secret stands: bare, quoted, percent-encoded quotes, a comma escape after it.
const char* const QUOTES[][2] = {{"", ""},       {"\"", "\""},     {"'", "'"}, {"`", "`"},
                                 {"%22", "%22"}, {"", "%2C"},      {"(", ")"}, {"\\\"", "\\\""}};

// Text around the item: a command line, an option text, a mistyped option text.
const char* const PREFIXES[] = {"",         "node app.js ",      "tenant=T ", "server=http://h:1/communication,",
                                "--inspect ", "loglevel=info,",  "a=b;",      "x ",
                                "tenant=T,",  "debugflags=",     "hirestimer=", "=",
                                "proxy=http://h:3128 "};
const char* const SUFFIXES[] = {"", " --port 80", ",loglevel=info", "\n", " x", "=1", ",tenant=T", "@h"};
// clang-format on

// Secrets: long, of an alphabet wide enough that no 6-character piece of one
// turns up by chance; no white space or ',' (they end a secret's piece).
const char SECRET_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=:;!*@%^&$#()[]{}|?<>'\"`\\";

template <class T, std::size_t N>
const T& pick(std::mt19937& random, const T (&choices)[N]) {
    return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

std::string randomCase(std::mt19937& random, const std::string& text) {
    std::string mixed = text;
    for (char& c : mixed) {
        if (random() % 2 == 0) continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return mixed;
}

struct Case {
    std::string secret;
    std::string text;
};

Case generate(std::mt19937& random) {
    Case c;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(24, 48)(random);
    std::uniform_int_distribution<std::size_t> character(0, sizeof SECRET_ALPHABET - 2);  // not the closing zero
    for (std::size_t i = 0; i < length; ++i) c.secret += SECRET_ALPHABET[character(random)];
    const auto& quote = pick(random, QUOTES);
    c.text = std::string(pick(random, PREFIXES)) + randomCase(random, pick(random, SECRET_NAMES)) +
             pick(random, SEPARATORS) + quote[0] + c.secret + quote[1] + pick(random, SUFFIXES);
    return c;
}

// The first 6-character piece of secret that text holds, or "".
std::string leakedPiece(const std::string& secret, const std::string& text) {
    for (std::size_t i = 0; i + 6 <= secret.size(); ++i) {
        if (text.find(secret.substr(i, 6)) != std::string::npos) return secret.substr(i, 6);
    }
    return "";
}

// Every place a text reaches on its way in: the masked text itself; the log of
// a configuration that takes it as option text, as argument vector and as the
// value of an option's environment variable, with its dump.
std::string everythingShown(const std::string& text, std::mt19937& random) {
    std::string shown = agent::maskSecretText(text) + "\n";
    RecordingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    configuration.parseOptionString(text.c_str(), 20);
    const char* arguments[] = {text.c_str(), "tenant=T"};
    configuration.setFromArguments(2, arguments, random() % 2 == 0);
    agent::OptionTable table;
    configuration.buildOptionTable(table);
    std::vector<std::string> suffixes;
    for (const auto& row : table.getEntries()) {
        if (!row.second.envSuffix.empty()) suffixes.push_back(row.second.envSuffix);
    }
    const std::string variable = "QV_" + suffixes[random() % suffixes.size()];
    setenv(variable.c_str(), text.c_str(), 1);
    configuration.parseOptionString("", 20);
    unsetenv(variable.c_str());
    configuration.dump();
    return shown + variable + "\n" + log.joined();
}

void checkCases(unsigned seed, int count) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        const Case c = generate(random);
        const std::string shown = everythingShown(c.text, random);
        const std::string piece = leakedPiece(c.secret, shown);
        ASSERT_EQ("", piece) << "seed " << seed << ", case " << i << ": " << c.text << "\n" << shown;
    }
}

}  // namespace

TEST(SecretMaskingTest, noPieceOfASecretAfterItsNameReachesATextOrALogLine) {
    checkCases(125, 4000);
    // A few more each run, their seed printed with any failure.
    std::random_device device;
    for (int run = 0; run < 3; ++run) checkCases(device(), 300);
}

TEST(SecretMaskingTest, textsWithoutSecretsStayAsTheyAre) {
    for (const char* text : {"node server.js --port 80", "node  app.js", "tenant=T,server=http://h:1/x,loglevel=info",
                             "a\\ b c", "", ",", "--path=/srv/app/main.js"}) {
        EXPECT_EQ(text, agent::maskSecretText(text));
    }
    EXPECT_EQ("QV_SERVER=https://****@h:443/e QV_PROXY=****@proxy:3128",
              agent::maskSecretText("QV_SERVER=https://u:pw@h:443/e QV_PROXY=alice:pw2@proxy:3128"));
    // The name stays, with one '=' or ':' after it; what may be a mere separator hides the next piece too.
    EXPECT_EQ("AWS_SECRET_ACCESS_KEY=<hidden> tenanttoken:<hidden> def tenanttoken<hidden> <hidden> next",
              agent::maskSecretText("AWS_SECRET_ACCESS_KEY=abcdefghijk tenanttoken:abc def tenanttoken&#61; S next"));
    EXPECT_EQ("--tenanttoken <hidden> --port 80", agent::maskSecretText("--tenanttoken abc --port 80"));
    EXPECT_EQ("tenanttoken<hidden> <hidden> <hidden> <hidden> y", agent::maskSecretText("tenanttokenx \" : S y"));
}
