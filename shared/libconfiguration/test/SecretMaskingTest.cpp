#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "agent/config/DirectiveFile.h"
#include "testsupport/RecordingLog.h"
#include "util/Base64.h"
#include "util/Environment.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

using testsupport::RecordingLog;

namespace {

// Holds every value maskNamedSecrets hides in text, as each reader of the
// configuration holds what it collects.
void holdSecretsIn(const std::string& text) {
    std::vector<std::string> found;
    static_cast<void>(agent::maskNamedSecrets(text, &found));
    util::secrets::add(found);
}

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
// em space, ideographic space), and splits into another piece, which only a
// flag ("--tenanttoken S") or a separator piece ("token = S") bridges. A name
// followed by '.', '/', other punctuation or more name characters is none
// ("tokenizer.js", "auth/x", "token)}").
const char* const SEPARATORS[] = {"=",  ":",  " ",     "\t",    "%3D",   "%3d",   "\"",           "'",
                                  ",",  "\n",    "\xEF\xBC\x9D", "\xEA\x9E\x89",
                                  "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", " = ", " : ", "=\"", "%3D%22",
                                  "&#61;", "\\x3d", "\\ ", "==", "\r\n", ", ", " , ", "=,", ":\t", "  "};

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

// A secret begins with a letter or a digit: one that begins with '-' reads
// as the next flag after a bare one, one that begins with '$' as a shell
// reference.
std::string randomSecret(std::mt19937& random, bool withEquals = true) {
    std::string secret;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(24, 48)(random);
    std::uniform_int_distribution<std::size_t> character(0, sizeof SECRET_ALPHABET - 2);  // not the closing zero
    while (secret.size() < length) {
        const char c = SECRET_ALPHABET[character(random)];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if ((withEquals || c != '=') && (!secret.empty() || alphanumeric)) secret += c;
    }
    return secret;
}

// A separator that only splits pieces: the name before it must be a flag.
bool onlySplits(const std::string& separator) { return separator.find_first_not_of(" \t\r\n,") == std::string::npos; }

Case generate(std::mt19937& random) {
    Case c;
    c.secret = randomSecret(random);
    const auto& quote = pick(random, QUOTES);
    const std::string separator = pick(random, SEPARATORS);
    std::string name = randomCase(random, pick(random, SECRET_NAMES));
    if (onlySplits(separator) && name[0] != '-') name = "--" + name;
    c.text = std::string(pick(random, PREFIXES)) + name + separator + quote[0] + c.secret + quote[1] +
             pick(random, SUFFIXES);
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
    // The name rules alone first: no value is held yet.
    util::secrets::clearForTest();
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
    util::environment::setenv(variable.c_str(), text.c_str(), 1);
    configuration.parseOptionString("", 20);
    util::environment::unsetenv(variable.c_str());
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

// Command lines and paths that hold no secret: scoped packages, secret words
// inside longer names and paths, options whose names only begin with one.
// clang-format off
const char* const PLAIN_COMMAND_LINES[] = {
    "node @nestjs/cli/bin/nest.js start",
    "node /srv/auth-service/app.js",
    "node tokenizer.js",
    "node server.js --auth-port 8080 --port 80",
    "node app.js --cookie-secret-file=/etc/x",
    "node app.js --log-dir /var/log/auth",
    "node /srv/auth/app.js",
    "node dist/auth.js",
    "node /srv/oauth/index.js",
    "node token-service/main.js",
    "node node_modules/@angular/cli/bin/ng serve",
    "node /usr/lib/node_modules/@vue/cli-service/bin/vue-cli-service.js serve",
    "node /app/node_modules/@babel/node/bin/babel-node.js src/index.js",
    "npx @redwoodjs/cli dev",
    "node --require @opentelemetry/auto-instrumentations-node/register app.js",
    "node ./node_modules/@sveltejs/kit/svelte-kit.js dev",
    "node /home/deploy/apps/auth-gateway/server.js",
    "node /opt/secret-santa/index.js",
    "node /srv/password-reset/worker.js",
    "node services/token-refresher.js",
    "node ./bin/www --cookie-secret-file /run/secrets/cookie.txt",
    "node app.js --session-store redis --auth-provider oidc",
    "node app.js --authorization-header X-Auth-User",
    "node app.js --tokens-dir=/var/lib/tokens",
    "node dist/main.js --config /etc/app/auth.yaml",
    "node index.js --jwt-public-key-file /etc/keys/public.pem",
    "node server.mjs --trust-proxy --port=3000",
    "pm2-runtime start ecosystem.config.js --env production",
    "node --max-old-space-size=4096 dist/apps/auth/main.js",
    "node --inspect=0.0.0.0:9229 /usr/src/app/src/auth.controller.js",
    "node /workspace/packages/@acme/auth-client/dist/index.js",
    "node /srv/app/lib/authenticate.js",
    "node ./scripts/rotate-secrets.js --dry-run",
    "node worker.js --queue auth-events --concurrency 4",
    "node app.js --cookie-name sid --cookie-domain example.com",
    "node app.js --token-ttl 3600",
    "node /srv/apps/secretary/index.js",
    "/usr/bin/node /opt/authelia-proxy/server.js",
    "node --experimental-specifier-resolution=node ./dist/token-bucket.js",
    "node ./node_modules/.bin/next start -p 3000",
    "node --env-file=.env dist/server.js",
    "node -r dotenv/config app.js dotenv_config_path=/etc/app/.env",
    "node app.js --password-policy strict",
    "node app.js --secret-file=/etc/app/secret.key",
    "node bin/cli.js login --username alice",
    "node app.js --auth-url https://auth.example.com/oauth/authorize",
    "node app.js --db postgres://db.internal:5432/app",
    "node /srv/cookie-consent/server.js",
    "node /srv/my-app/node_modules/@hapi/hapi/lib/index.js",
    "node /srv/api/node_modules/@nestjs/core/index.js",
    "node /var/www/token-gate/app.js",
    "node ./dist/auth/auth.module.js",
    "node app.js --log-file /var/log/auth/app.log",
    "node app.js --port 8080 --host 0.0.0.0 --auth-port 8081",
    "node app.js --keyfile /etc/ssl/private/server.key",
    "node app.js --pid-file /run/auth.pid",
    "node --title=auth-worker worker.js",
    "yarn node ./packages/@company/token-utils/bin/run.js",
    "node /srv/apps/passport-demo/app.js",
    "node app.js --credentials-path /etc/creds",
    "node app.js --oauth-callback=/auth/callback",
    "node app.js --scope user:email",
    "node /srv/@scope/pkg/index.js",
    "node ./src/secrets-manager-client.js",
    "/srv/auth-service/app.js",
    "/srv/auth-a/app.js",
    "/srv/auth-b/app.js",
    "/var/log/auth",
    "/home/user/.config/auth/credentials.json",
    "/etc/app/cookie-secret.txt",
    "node server.js --port 80",
    "node  app.js",
    "tenant=T,server=http://h:1/x,loglevel=info",
    "a\\ b c",
    "",
    ",",
    "--path=/srv/app/main.js",
};
// clang-format on

TEST(SecretMaskingTest, textsWithoutSecretsStayAsTheyAre) {
    util::secrets::clearForTest();
    for (const char* text : PLAIN_COMMAND_LINES) EXPECT_EQ(text, agent::maskSecretText(text));
    // User information only in a URL: a proxy value without a scheme is no URL here.
    EXPECT_EQ("QV_SERVER=https://****@h:443/e QV_PROXY=alice:pw2@proxy:3128",
              agent::maskSecretText("QV_SERVER=https://u:pw@h:443/e QV_PROXY=alice:pw2@proxy:3128"));
    // The name stays, with one '=' or ':' after it; what may be a mere separator hides the next piece too.
    EXPECT_EQ("AWS_SECRET_ACCESS_KEY=<hidden> tenanttoken:<hidden> def tenanttoken<hidden> <hidden> next",
              agent::maskSecretText("AWS_SECRET_ACCESS_KEY=abcdefghijk tenanttoken:abc def tenanttoken&#61; S next"));
    EXPECT_EQ("--tenanttoken <hidden> --port 80", agent::maskSecretText("--tenanttoken abc --port 80"));
    EXPECT_EQ("tenanttoken \" : <hidden> y", agent::maskSecretText("tenanttoken \" : S y"));
    // A name that is no secret's: inside a longer name, before '/' or '.', a step of a path.
    EXPECT_EQ("tenanttokenx \" : S y", agent::maskSecretText("tenanttokenx \" : S y"));
    EXPECT_EQ("Authorization: <hidden> <hidden> x", agent::maskSecretText("Authorization: Bearer abc x"));
    EXPECT_EQ("{\"password<hidden>", agent::maskSecretText("{\"password\":\"pw\"}"));
    EXPECT_EQ("https://h/p?access_token=<hidden>", agent::maskSecretText("https://h/p?access_token=abc&x=1"));
}

// Values the agent holds are hidden wherever they stand, whatever names them.
TEST(SecretMaskingTest, heldValuesAreHiddenInAnyText) {
    util::secrets::clearForTest();
    util::secrets::add("S3cr3tV@lue");
    EXPECT_EQ("x <hidden> y <hidden>", agent::maskSecretText("x S3cr3tV@lue y S3cr3tV%40lue"));
    EXPECT_EQ("node /srv/auth/app.js", agent::maskSecretText("node /srv/auth/app.js"));
    util::secrets::clearForTest();
}

// A secret-named option, variable or URL password becomes a held value as the
// configuration reads it; a second item glued into an option's value is
// refused, named by option, place and length only.
class HeldSecretsTest : public ::testing::Test {
protected:
    void SetUp() override { util::secrets::clearForTest(); }
    void TearDown() override { util::secrets::clearForTest(); }

    std::unique_ptr<agent::Configuration> make() {
        return std::unique_ptr<agent::Configuration>(
            new agent::Configuration(&log_, agent::AGENT_TYPE_NODEJS, &registry_, agent::ProcessGroupFacts()));
    }

    // No '=' (an option item holds one) and no white space or ',' (they end an item or a piece).
    static std::string randomSecret(std::mt19937& random) { return ::randomSecret(random, false); }

    RecordingLog log_;
    util::FlagRegistry registry_;
};

// What a URL password may hold that cuts a URL read carelessly.
const char* const URL_PASSWORD_PIECES[] = {";", "]", "/", "@", "%3A", "?", "#", ":", "[", "\\", "%40", ",", " "};

TEST_F(HeldSecretsTest, serverAndProxyPasswordsNeverShow) {
    std::random_device device;
    for (const unsigned seed : {131u, static_cast<unsigned>(device())}) {
        std::mt19937 random(seed);
        for (int i = 0; i < 200; ++i) {
            util::secrets::clearForTest();
            log_.clear();
            std::string password;
            for (int piece = 0; piece < 4; ++piece) {
                password += randomSecret(random).substr(0, 6) + pick(random, URL_PASSWORD_PIECES);
            }
            password.erase(std::remove_if(password.begin(), password.end(),
                                          [](char c) { return c == ',' || c == ' ' || c == '\t'; }),
                           password.end());
            const std::string server = "https://user:" + password + "@h1:443/communication;https://h2/communication";
            const std::string proxy = (random() % 2 == 0 ? "http://" : "") + std::string("alice:") + password +
                                      "@proxy:3128" + (random() % 2 == 0 ? ":" : "");
            auto c = make();
            const std::string options = (i % 2 == 0 ? "server=" + server : "proxy=" + proxy) + ",tenant=T";
            c->parseOptionString(options.c_str(), 20);
            c->dump();
            const std::vector<std::string> urls = c->getServerUrls();
            std::string shown = log_.joined();
            for (const std::string& url : urls) shown += agent::Configuration::maskUrlUserInfo(url) + "\n";
            // What libcurl says of a proxy or URL it cannot read passes the same outputs.
            shown += agent::maskSecretText("Unsupported proxy syntax in '" + proxy + "'") + "\n";
            shown += agent::maskSecretText("URL " + server + " not working") + "\n";
            ASSERT_EQ("", leakedPiece(password, shown)) << "seed " << seed << ", case " << i << ": " << options << "\n"
                                                        << shown;
            if (i % 2 == 0) {
                ASSERT_EQ(2u, urls.size()) << "seed " << seed << ": " << server;
                EXPECT_EQ("https://user:" + password + "@h1:443/communication", urls[0]);
            }
        }
    }
}

TEST_F(HeldSecretsTest, secretNamedVariablesAndItemsAreHeld) {
    std::mt19937 random(131);
    for (int i = 0; i < 100; ++i) {
        util::secrets::clearForTest();
        const std::string secret = randomSecret(random);
        const std::string name = randomCase(random, pick(random, SECRET_NAMES));
        const bool asVariable =
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
            std::string::npos;
        auto c = make();
        if (asVariable) {
            util::environment::setenv(name.c_str(), secret.c_str(), 1);
            c->parseOptionString("tenant=T", 20);
            util::environment::unsetenv(name.c_str());
        } else {
            c->parseOptionString((name + "=" + secret).c_str(), 20);
        }
        const std::string shown = agent::maskSecretText("env " + name + "x=" + secret + " ," + secret);
        ASSERT_EQ("", leakedPiece(secret, shown)) << "case " << i << ": " << name << "\n" << shown;
    }
}

// Options whose value is logged, sent to the server or made part of a name.
const char* const SHOWN_OPTIONS[] = {"tenant",
                                     "name",
                                     "agentname",
                                     "environmentname",
                                     "storage",
                                     "logfile",
                                     "applicationid",
                                     "localtovirtualhostname",
                                     "overridehostname",
                                     "server",
                                     "proxy",
                                     "cainfo",
                                     "hirestimer",
                                     "logstream",
                                     "agentadditionaldebugoption"};
const char* const GLUES[] = {" ", "\t", ";", "  ", "\n"};
const char* const TOKEN_SEPARATORS[] = {":", "=", " ", "%3D", "\xEF\xBC\x9D", "\""};

TEST_F(HeldSecretsTest, aTokenGluedIntoAnotherOptionIsRefused) {
    std::mt19937 random(131);
    for (int i = 0; i < 150; ++i) {
        util::secrets::clearForTest();
        log_.clear();
        const std::string secret = randomSecret(random);
        const std::string option = pick(random, SHOWN_OPTIONS);
        const std::string glued = std::string("Value1") + pick(random, GLUES) +
                                  randomCase(random, pick(random, SECRET_NAMES)) + pick(random, TOKEN_SEPARATORS) +
                                  secret;
        auto c = make();
        const auto before = std::make_tuple(c->getTenant().toStdString(), c->getAgentName().toStdString(),
                                            c->getServerUrls(), c->getProxy().toStdString());
        const int way = i % 3;
        if (way == 0) {
            c->parseOptionString((option + "=" + glued).c_str(), 20);
        } else if (way == 1) {
            const std::string argument = option + "=" + glued;
            const char* arguments[] = {argument.c_str()};
            c->setFromArguments(1, arguments, false);
        } else {
            agent::OptionTable table;
            c->buildOptionTable(table);
            const std::string suffix = table.getEntries().at(option).envSuffix;
            if (suffix.empty()) continue;
            util::environment::setenv(("QV_" + suffix).c_str(), glued.c_str(), 1);
            c->parseOptionString("", 20);
            util::environment::unsetenv(("QV_" + suffix).c_str());
        }
        c->dump();
        const std::string shown = log_.joined();
        const auto after = std::make_tuple(c->getTenant().toStdString(), c->getAgentName().toStdString(),
                                           c->getServerUrls(), c->getProxy().toStdString());
        ASSERT_EQ("", leakedPiece(secret, shown)) << "case " << i << ": " << option << "=" << glued << "\n" << shown;
        ASSERT_TRUE(log_.contains("value of option '" + option + "' holds a second item - ignoring"))
            << "case " << i << ": " << option << "=" << glued << "\n"
            << shown;
        ASSERT_TRUE(before == after) << "case " << i << ": " << option << "=" << glued;
        for (const char* text : {c->getStorage().c_str(), c->getLogFile().c_str(), c->getApplicationId().c_str(),
                                 c->getEnvironmentName().c_str(), c->getOverrideHostname().c_str(),
                                 c->getLocalToVirtualHostname().c_str(), c->getCaInfo().c_str()}) {
            ASSERT_EQ("", leakedPiece(secret, text)) << "case " << i << ": " << option << "=" << glued;
        }
    }
}

// A directive file (standalone.conf) with generated lines: what its parser and
// the configuration log of them, as the agent's log writes it, shows no piece
// of a secret. A line is a directive's unit here: no splits across lines.
TEST(SecretMaskingTest, directiveFileLinesNeverShowASecret) {
    std::random_device device;
    for (const unsigned seed : {131u, 2236315842u, static_cast<unsigned>(device())}) {
        std::mt19937 random(seed);
        for (int i = 0; i < 150; ++i) {
            Case c = generate(random);
            while (c.text.find_first_of("\r\n") != std::string::npos) c = generate(random);
            util::secrets::clearForTest();
            RecordingLog log;
            agent::config::DirectiveFile file;
            file.parseText("loglevel=info\n" + c.text + "\nserver http://h:1/communication\n", "standalone.conf", &log);
            file.dump(&log, util::Log::LOG_INFO);
            util::FlagRegistry registry;
            agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
            try {
                configuration.applyDirectives(file.getRoot(), -1);
            } catch (const std::exception&) {
                // A mistyped server line: the defaults stay.
            }
            configuration.dump();
            std::string shown;
            for (std::string line : log.lines()) {
                util::secrets::redact(line);
                shown += line + "\n";
            }
            ASSERT_EQ("", leakedPiece(c.secret, shown)) << "seed " << seed << ", case " << i << ": " << c.text << "\n"
                                                        << shown;
        }
    }
    util::secrets::clearForTest();
}

// How texts are shown by the name rules alone: a value where it stands hidden,
// its neighbours kept; real command lines that hold no secret unchanged.
TEST(SecretMaskingTest, valuesAreHiddenWhereTheyStandAndNeighboursStay) {
    util::secrets::clearForTest();
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        // A bare name hides no neighbour; a flag hides its value, not the next flag.
        {"npm run test:cookies && npm run x", "npm run test:cookies && npm run x"},
        {"cargo build --features tokens --profile coverage", "cargo build --features tokens --profile coverage"},
        {"node app.js --no-auth --port 80", "node app.js --no-auth --port 80"},
        {"node app.js --password S3cret --port 80", "node app.js --password <hidden> --port 80"},
        {"node app.js --db-password=S3cret x", "node app.js --db-password=<hidden> x"},
        // A value that ends in a backslash holds the next argument, and a name at its end its value.
        {"--token S3cret\\ --x=APIkey=,%22S4cret%22 x", "--token <hidden>,<hidden> x"},
        {"--token S3cret\\ --password S4cret x", "--token <hidden> <hidden> x"},
        {"--token S3cret\\ Authorization=Bearer S4cret x", "--token <hidden> <hidden> x"},
        {"--token S3cret\\ password : S4cret x", "--token <hidden> : <hidden> x"},
        {"token = S3cret x", "token = <hidden> x"},
        {"Authorization: Bearer S3cret x", "Authorization: <hidden> <hidden> x"},
        {"Authorization=Bearer S3cret x", "Authorization=<hidden> <hidden> x"},
        {"<password>S3cret</password>", "<password><hidden>"},
        // Shell references are no secrets.
        {"GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)} changeset version",
         "GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)} changeset version"},
        {"GITHUB_TOKEN=$GITHUB_RELEASE_TOKEN github-release", "GITHUB_TOKEN=$GITHUB_RELEASE_TOKEN github-release"},
        {"codecov --token \"$CODECOV_TOKEN\" x", "codecov --token \"$CODECOV_TOKEN\" x"},
        // A prompt or label whose quote closes after the separator has no value; a quoted key has one.
        {"read -p 'GITHUB_TOKEN: ' GITHUB_TOKEN", "read -p 'GITHUB_TOKEN: ' GITHUB_TOKEN"},
        {"read -p \"Password: \" PW && x", "read -p \"Password: \" PW && x"},
        {"'token': S3cret x", "'token<hidden> <hidden> x"},
        {"\"token\": S3cret x", "\"token<hidden> <hidden> x"},
        // A list's elements, to the one that closes it.
        {"{\"tokens\": [\"S1\", \"S2\", \"S3\"], \"x\": 1}", "{\"tokens<hidden> <hidden>, <hidden>, <hidden>, \"x\": 1}"},
        {"--tokens=[S1,S2] --port 80", "--tokens=<hidden>,<hidden> --port 80"},
        {"--api-keys=[S1,S2] --port 80", "--api-keys=<hidden>,<hidden> --port 80"},
        {"--public-keys=/etc/keys --monkeys 2", "--public-keys=/etc/keys --monkeys 2"},
        {"--password=[S3cret x --port 80", "--password=<hidden> <hidden> --port 80"},
        {"{\"auth\": {\"a\": 1}, \"b\": \"shown\"}", "{\"auth<hidden> <hidden> <hidden>, \"b\": \"shown\"}"},
        {"postgres://u:${PGPASSWORD}@h/db", "postgres://u:${PGPASSWORD}@h/db"},
        // User information only where it holds a password; a port is a port.
        {"mysql://root@localhost:15306/db", "mysql://root@localhost:15306/db"},
        {"http://localhost:$PORT/x", "http://localhost:$PORT/x"},
        {"http://localhost:3000/@vite/client", "http://localhost:3000/@vite/client"},
        {"DATABASE_URL=postgres://u:S3cret@h/db", "DATABASE_URL=postgres://****@h/db"},
        {"DATABASE_URL=postgres://u:ab://S3cret@h/db", "DATABASE_URL=postgres://****@h/db"},
        {"redis://h1:6379,redis://u:S3cret@h2", "redis://h1:6379,redis://****@h2"},
        // A name before punctuation, in a path or a longer name is none; a path step that assigns is one.
        {"echo ${TOKEN)} x", "echo ${TOKEN)} x"},
        {"node /srv/auth/app.js tokenizer.js", "node /srv/auth/app.js tokenizer.js"},
        {"https://h/tenanttoken=S3cret/communication", "https://h/tenanttoken=<hidden>"},
        {"https://h/x?access_token=S3cret&y=1", "https://h/x?access_token=<hidden>"},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(row.second, agent::maskSecretText(row.first)) << row.first;
}

// Connection strings and settings as users write them: the keywords "pwd" and
// "pass" as words of their own, braced and quoted values and an unquoted item
// held whole up to their end, an Oracle descriptor's password; and what stays
// (a word that merely ends in them, the working directory a PWD names, a
// prompt). Each row: the text, as shown, and the value held ("" for none).
TEST(SecretMaskingTest, connectionStringKeywordsAndQuotedValuesAreHeldWhole) {
    util::secrets::clearForTest();
    struct Row {
        const char* text;
        const char* shown;
        const char* held;
    };
    // clang-format off
    const Row rows[] = {
        {"Server=h;Uid=u;Pwd=S3cr-et1;", "Server=h;Uid=u;Pwd=<hidden>", "S3cr-et1"},
        {"Driver={ODBC Driver 17};PWD={w1 w2;x};Server=h", "Driver={ODBC Driver 17};PWD=<hidden>", "w1 w2;x"},
        {"SMTP_PASS=S3cr-et2 x", "SMTP_PASS=<hidden> x", "S3cr-et2"},
        {"db.pass=S3cr-et3", "db.pass=<hidden>", "S3cr-et3"},
        {"smtpPass: S3cr-et4 x", "smtpPass: <hidden> x", "S3cr-et4"},
        {"--pass S3cr-et5 --port 80", "--pass <hidden> --port 80", "S3cr-et5"},
        {"Password=\"w1 w2 w3\";Server=h", "Password=<hidden>", "w1 w2 w3"},
        {"Password=\"w1 \\\"w2\\\" w3\" x", "Password=<hidden> x", "w1 \\\"w2\\\" w3"},
        {"host=h password='w1 w2 w3' port=5432", "host=h password=<hidden> port=5432", "w1 w2 w3"},
        {"{\"password\":\"w1 w2, w3\",\"user\":\"u\"}", "{\"password<hidden>,\"user\":\"u\"}", "w1 w2, w3"},
        {"  \"password\": \"w1 w2 w3\",", "  \"password<hidden> <hidden>,", "w1 w2 w3"},
        {"Server=h;Password=w1 w2 w3;Database=d", "Server=h;Password=<hidden>", "w1 w2 w3"},
        {"smtp { user: 'u', pass: 'w1 w2' } x", "smtp { user: 'u', pass: <hidden> } x", "w1 w2"},
        {"jdbc:oracle:thin:scott/S3cr-et6@db:1521:orcl", "jdbc:oracle:thin:scott/****@db:1521:orcl", "S3cr-et6"},
        {"--url=jdbc:oracle:thin:app/S3@cr-et7@//db/svc x", "--url=jdbc:oracle:thin:app/****@//db/svc x", "S3@cr-et7"},
        // Words that merely end in a keyword, a working directory, prompts and references.
        {"PWD=/srv/app OLDPWD=/srv/old", "PWD=/srv/app OLDPWD=/srv/old", ""},
        {"docker run -v \"$PWD\":/app -v $(pwd):/x", "docker run -v \"$PWD\":/app -v $(pwd):/x", ""},
        {"--bypass-cache x COMPASS=y _pgpass=z", "--bypass-cache x COMPASS=y _pgpass=z", ""},
        {"read -p 'Password: ' PASSWORD && echo 'x'", "read -p 'Password: ' PASSWORD && echo 'x'", ""},
        {"jdbc:oracle:thin:@db:1521:orcl uses actions/checkout@v4", "jdbc:oracle:thin:@db:1521:orcl uses actions/checkout@v4", ""},
        {"password=${DB_PASSWORD} x", "password=${DB_PASSWORD} x", ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::vector<std::string> found;
        EXPECT_EQ(row.shown, agent::maskNamedSecrets(row.text, &found)) << row.text;
        if (*row.held == '\0') {
            EXPECT_TRUE(found.empty()) << row.text << ": " << found.front();
        } else {
            EXPECT_NE(found.end(), std::find(found.begin(), found.end(), row.held)) << row.text;
        }
    }
    // The environment's PWD and a shell reference hold nothing; a PWD that holds no path does.
    EXPECT_FALSE(agent::isSecretValue("PWD", "/srv/app"));
    EXPECT_FALSE(agent::isSecretValue("DB_PASS", "${DB_PASS}"));
    EXPECT_TRUE(agent::isSecretValue("PWD", "S3cr-et8"));
    EXPECT_TRUE(agent::isSecretValue("SMTP_PASS", "S3cr-et9"));
    EXPECT_FALSE(agent::isSecretValue("BYPASS", "S3cr-et9"));
}

// The same shell-reference rule in a text and a settings line, the archive's
// included; control characters of a line escaped as it is written.
TEST(SecretMaskingTest, shellReferencesStayInEveryOutputAndControlCharactersAreEscaped) {
    util::secrets::clearForTest();
    for (const char* line :
         {"GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)}", "DB_PASSWORD=$DB_PASSWORD", "api_key: \"${API_KEY}\""}) {
        EXPECT_EQ(line, agent::maskSecretText(line));
        EXPECT_EQ(line, agent::maskSecretLine(line));
        EXPECT_EQ(line, agent::maskArchiveLine(line));
    }
    EXPECT_EQ("DB_PASSWORD=<hidden>", agent::maskArchiveLine("DB_PASSWORD=S3cr-et $x"));
    EXPECT_EQ("PWD=/srv/app", agent::maskArchiveLine("PWD=/srv/app"));
    EXPECT_EQ("Pwd=<hidden>", agent::maskArchiveLine("Pwd=/S3cr(et{"));
    EXPECT_EQ("Pwd=<hidden>", agent::maskSecretLine("Pwd=S3cr-et"));
    EXPECT_EQ("a\\tb\\nc\\r\\x1b\\x7f\\x01 d\xc3\xa9",
              agent::escapedControlCharacters("a\tb\nc\r\x1b\x7f\x01 d\xc3\xa9"));
}

// Each reader collects the secrets it finds and holds them at once: one
// table for a text, a directive file, a configuration's options and
// environment, whatever their number.
TEST_F(HeldSecretsTest, eachReaderPublishesOneTable) {
    holdSecretsIn("--password pw-Sec4et --db-password=Db-s3cr3t --db postgres://u:Url-s3cr3t@h/db");
    EXPECT_EQ(1u, util::secrets::publishedTablesForTest());

    util::secrets::clearForTest();
    agent::config::DirectiveFile file;
    file.parseText(
        "tenanttoken Tok3n-abcdef\nserver https://u:Srv-s3cr3t@h1/communication\n"
        "proxy=http://alice:Prx-s3cr3t@p:3128\napi_key=Key-s3cr3t\n",
        "standalone.conf", &log_);
    EXPECT_EQ(1u, util::secrets::publishedTablesForTest());
    util::secrets::clearForTest();
    {
        util::FlagRegistry registry;
        agent::Configuration configuration(&log_, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
        configuration.applyDirectives(file.getRoot(), -1);
    }
    EXPECT_EQ(1u, util::secrets::publishedTablesForTest());
    const std::string shown = agent::maskSecretText("Tok3n-abcdef Srv-s3cr3t Prx-s3cr3t Key-s3cr3t");
    EXPECT_EQ("<hidden> <hidden> <hidden> <hidden>", shown);

    util::secrets::clearForTest();
    util::environment::setenv("QV_TEST_API_TOKEN", "Env-s3cr3t", 1);
    util::environment::setenv("QV_TEST_DATABASE_URL", "postgres://u:Db-s3cr3t@h/db", 1);
    auto c = make();
    c->parseOptionString(
        "tenanttoken=Tok3n-abcdef,server=https://u:Srv-s3cr3t@h1/communication,"
        "proxy=http://alice:Prx-s3cr3t@p:3128",
        20);
    util::environment::unsetenv("QV_TEST_API_TOKEN");
    util::environment::unsetenv("QV_TEST_DATABASE_URL");
    EXPECT_EQ(1u, util::secrets::publishedTablesForTest());
    EXPECT_EQ("<hidden> <hidden> <hidden> <hidden> <hidden>",
              agent::maskSecretText("Tok3n-abcdef Srv-s3cr3t Prx-s3cr3t Env-s3cr3t Db-s3cr3t"));
}

// What the name rules hide is held: another text with the same value hides it
// too, wherever it stands; a word-like value is not held.
TEST(SecretMaskingTest, hiddenValuesAreHeld) {
    util::secrets::clearForTest();
    holdSecretsIn(
        "node app.js --password pw-Sec4et --db-password=Db-s3cr3t x --api-key info "
        "--db postgres://u:Url-s3cr3t@h/db GITHUB_TOKEN=$GITHUB_TOKEN");
    EXPECT_EQ("x <hidden> <hidden> <hidden> info $GITHUB_TOKEN",
              agent::maskSecretText("x pw-Sec4et Db-s3cr3t Url-s3cr3t info $GITHUB_TOKEN"));
    util::secrets::clearForTest();
}

// An authorisation's credentials are hidden whatever its scheme (any HTTP
// token: "SSWS", "Splunk", "AWS4-HMAC-SHA256"), a token or a list of
// parameters; a flag after them stays. Cookies are hidden to the last of the
// list.
TEST(SecretMaskingTest, authorizationCredentialsAndCookiesAreHiddenWhateverTheirScheme) {
    util::secrets::clearForTest();
    static const char SCHEME_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!#$&*+^|~";
    static const char TOKEN_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";
    static const char* const NAMES[] = {"Authorization", "Proxy-Authorization", "authorization", "x-authorization"};
    static const char* const FORMS[] = {"N: C", "curl -H 'N: C' https://h/x", "-H \"N: C\" --verbose", "N=C --next"};
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    auto randomText = [&random](const char* alphabet, std::size_t size, std::size_t minimum, std::size_t maximum) {
        std::string text = "aZ7";
        const std::size_t length = std::uniform_int_distribution<std::size_t>(minimum, maximum)(random);
        while (text.size() < length) text += alphabet[random() % (size - 1)];
        return text;
    };
    for (int i = 0; i < 500; ++i) {
        std::string scheme = randomText(SCHEME_ALPHABET, sizeof SCHEME_ALPHABET, 4, 16);
        std::vector<std::string> secrets;
        std::string credentials;
        if (random() % 2 == 0) {
            secrets.push_back(randomText(TOKEN_ALPHABET, sizeof TOKEN_ALPHABET, 20, 60) + "==");
            credentials = secrets.back();
        } else {
            for (int param = 0; param < 3; ++param) {
                secrets.push_back(randomText(TOKEN_ALPHABET, sizeof TOKEN_ALPHABET, 20, 40));
                credentials += (param == 0          ? ""
                                : random() % 2 == 0 ? ", "
                                                    : ",") +
                               std::string("k") + std::to_string(param) + "=" + secrets.back();
            }
        }
        std::string text = pick(random, FORMS);
        text.replace(text.find('N'), 1, pick(random, NAMES));
        text.replace(text.find('C'), 1, scheme + " " + credentials);
        const std::string shown = agent::maskSecretText(text);
        for (const std::string& secret : secrets) {
            EXPECT_EQ("", leakedPiece(secret, shown)) << "seed " << seed << ": " << text << "\n" << shown;
        }
        for (const char* after : {"https://h/x", "--verbose", "--next"}) {
            EXPECT_EQ(text.find(after) != std::string::npos, shown.find(after) != std::string::npos)
                << "seed " << seed << ": " << text << "\n"
                << shown;
        }
    }
    const std::pair<const char*, const char*> rows[] = {
        {"Authorization: SSWS 00QcjjU3fS8h2bcHxZAe9x x", "Authorization: <hidden> <hidden> x"},
        {"Authorization: Splunk T8a1b2c3d4 x", "Authorization: <hidden> <hidden> x"},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
         "SignedHeaders=content-type;host, Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7",
         "Authorization: <hidden> <hidden>, <hidden>, <hidden>"},
        {"Cookie: theme=dark; sid=abc x", "Cookie: <hidden> <hidden> x"},
        {"Set-Cookie=sid=abc; Path=/ x", "Set-Cookie=<hidden> <hidden> x"},
        {"Authorization: Bearer S3cret x", "Authorization: <hidden> <hidden> x"},
        {"token: Bearer S3cret x", "token: <hidden> <hidden> x"},
        {"--authorization-header X-Auth-User --port 80", "--authorization-header X-Auth-User --port 80"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.second, agent::maskSecretText(row.first)) << row.first;
}

// A token that stands as a URL's user ("git clone https://ghp_...@github.com/o/r")
// is masked and held, in any text; users that are words and '@' past the
// authority stay.
TEST(SecretMaskingTest, aTokenAsAUrlUserIsMaskedAndHeld) {
    static const char* const FORMS[] = {
        "git clone https://%@github.com/o/r.git", "npm config set registry https://%@npm.example.com/",
        "DATABASE_URL=postgres://%@db:5432/app x", "git+https://%@gitlab.example.com/g/p.git#main",
        "https://%@h:8443/x/@scope/pkg"};
    static const char* const PREFIXES[] = {"ghp_", "glpat-", "npm_", ""};
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    for (int i = 0; i < 200; ++i) {
        util::secrets::clearForTest();
        // Lower case, upper case and a digit: a token, never a word.
        std::string token = std::string(pick(random, PREFIXES)) + "aZ7";
        const std::size_t length = std::uniform_int_distribution<std::size_t>(20, 40)(random);
        while (token.size() < length) token += ALPHABET[random() % (sizeof ALPHABET - 1)];
        std::string text = pick(random, FORMS);
        text.replace(text.find('%'), 1, token);
        std::string expected = text;
        expected.replace(expected.find(token), token.size(), "****");
        EXPECT_EQ(expected, agent::maskSecretText(text)) << "seed " << seed;
        holdSecretsIn(text);
        EXPECT_EQ("x <hidden> y", agent::maskSecretText("x " + token + " y")) << "seed " << seed << ": " << text;
    }
    util::secrets::clearForTest();
    const char* const plain[] = {"git clone ssh://git@github.com/o/r.git",
                                 "mysql://root@localhost:15306/db",
                                 "psql postgres://postgres@db/app",
                                 "git clone https://john.doe@bitbucket.org/team/repo.git",
                                 "http://localhost:3000/@vite/client",
                                 "npx https://registry.example.com/@scope/pkg@1.2.3",
                                 "https://h/x?ref=Tok3n@Abc4"};
    for (const char* text : plain) {
        EXPECT_EQ(text, agent::maskSecretText(text));
        holdSecretsIn(text);
        EXPECT_FALSE(util::secrets::any()) << text;
    }
    // The agent's own proxy, held whole as its configuration read it (its
    // user up to the last '@'): a user holding '@', '/' and '#' is masked
    // whole, not cut where the URL's grammar would end it.
    const std::string proxy = "http://b4I9mKQeuOX9csG-lJN2yhr_bY(pG8@m/mwzH#BEfr$4@127.0.0.1:9:";
    util::secrets::add(proxy);
    EXPECT_EQ("proxy=http://****@127.0.0.1:9:", agent::maskSecretText("proxy=" + proxy));
    util::secrets::clearForTest();
}

// Settings real deployments hold, ordinary words among them: the
// configuration's lines are the same as without them, and the words stay in
// every other text.
TEST_F(HeldSecretsTest, realisticSettingsHideNoOrdinaryWord) {
    const std::pair<const char*, const char*> settings[] = {
        {"DISABLE_AUTH", "true"},
        {"SECURE_COOKIE", "false"},
        {"DB_PASSWORD", "node"},
        {"API_TOKEN", "info"},
        {"SESSION_SECRET", "http"},
        {"http_proxy", "http://admin:letmein@127.0.0.1:9"},
        {"https_proxy", "http://proxyuser:admin:letmein@127.0.0.1:9"},
    };
    const std::string options = "server=http://127.0.0.1:8/communication,tenant=T,tenanttoken=info,loglevel=info";
    const std::string text =
        "Path dropping ....... true false, /srv/app/node_modules/x_node.js, info, "
        "http://127.0.0.1:8/communication, admin letmein, Proxy-Authorization";
    std::vector<std::string> shown;
    for (const bool held : {false, true}) {
        util::secrets::clearForTest();
        log_.clear();
        for (const auto& setting : settings) {
            if (held) util::environment::setenv(setting.first, setting.second, 1);
        }
        auto c = make();
        c->parseOptionString(options.c_str(), 20);
        c->dump();
        for (const auto& setting : settings) util::environment::unsetenv(setting.first);
        shown.push_back(log_.joined() + agent::maskSecretText(text));
        std::string redacted = text;
        EXPECT_FALSE(util::secrets::redact(redacted)) << redacted;
    }
    EXPECT_EQ(shown[0], shown[1]);
    // The values where they stand: hidden.
    EXPECT_EQ("DB_PASSWORD=<hidden> http_proxy=http://****@127.0.0.1:9",
              agent::maskSecretText("DB_PASSWORD=node http_proxy=http://admin:letmein@127.0.0.1:9"));
    // The password "admin:letmein" itself, whole, is held.
    EXPECT_EQ("x <hidden> admin", agent::maskSecretText("x admin:letmein admin"));
}

// Passwords of URLs in any variable, the secret of a server URL's path and a
// query value that holds '@' are held, and shown nowhere.
TEST_F(HeldSecretsTest, urlSecretsOfEverySourceAreHeld) {
    std::mt19937 random(131);
    for (int i = 0; i < 60; ++i) {
        util::secrets::clearForTest();
        log_.clear();
        const std::string secret = randomSecret(random);
        std::string urlSecret = secret;
        urlSecret.erase(std::remove_if(urlSecret.begin(), urlSecret.end(),
                                       [](char c) { return std::strchr("/?#&;@:%", c) != nullptr; }),
                        urlSecret.end());
        const std::string withAt = urlSecret.substr(0, 10) + "@" + urlSecret.substr(10);
        const char* const shapes[] = {"https://h:1/tenanttoken=%s/communication", "https://h:1/communication?token=%s",
                                      "https://h:1/communication#access_token=%s",
                                      "https://h:1/communication?x=1&password=%s"};
        std::string server = shapes[i % 4];
        server.replace(server.find("%s"), 2, i % 8 < 4 ? urlSecret : withAt);
        util::environment::setenv("DATABASE_URL", ("postgres://u:" + secret + "@db:5432/app").c_str(), 1);
        auto c = make();
        // As an argument: the option text would end the value at its '='.
        const std::string argument = "server=" + server;
        const char* arguments[] = {argument.c_str(), "tenant=T"};
        c->setFromArguments(2, arguments, false);
        util::environment::unsetenv("DATABASE_URL");
        c->dump();
        std::string shown = log_.joined() + agent::Configuration::maskUrlUserInfo(server) + "\n" +
                            agent::maskSecretText("OTHER=" + secret + " URL " + server + " x");
        ASSERT_EQ("", leakedPiece(urlSecret, shown)) << "case " << i << ": " << server << "\n" << shown;
        ASSERT_EQ("", leakedPiece(secret, shown)) << "case " << i << ": " << secret << "\n" << shown;
        // The URL itself is used as given.
        ASSERT_EQ(1u, c->getServerUrls().size()) << "case " << i;
        ASSERT_EQ(0u, c->getServerUrls()[0].find(server)) << "case " << i;
    }
}

// Each reader holds a secret as other texts show it: a connection string's
// value up to the next item, a list's elements, a URL password whole (with
// blanks, decoded, holding "://"). The secret copied into another variable
// and into a log line shows nowhere; the variables' own text neither.
TEST_F(HeldSecretsTest, eachReaderHoldsTheSecretAsOtherTextsShowIt) {
    std::mt19937 random(148);
    const auto word = [&random](std::size_t length) {
        static const char ALPHANUMERIC[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string text;
        while (text.size() < length) text += ALPHANUMERIC[random() % (sizeof ALPHANUMERIC - 1)];
        return text;
    };
    const auto encodedBlanks = [](std::string text) {
        for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at))
            text.replace(at, 1, "%20");
        return text;
    };
    for (int round = 0; round < 10; ++round) {
        const std::string secret = word(24);
        const std::string hashed = word(12) + "#" + word(12);
        const std::string passphrase = word(6) + " " + word(7) + " " + word(5) + " " + word(8);
        // A password's "scheme" of mixed case, as a random one is: no URL.
        const std::string schemeInside = "Pw" + word(4) + "://" + word(18);
        const std::string schemeAndAt = "Pw" + word(4) + "://" + word(6) + "@" + word(8);
        // Variable value, the secret as other texts show it.
        const std::pair<std::string, std::string> rows[] = {
            {"mode=x;db_password=" + secret + ";port=1", secret},
            {"Server=h;Password=" + secret + ";Database=d", secret},
            // The last item of a string that closes with its separator.
            {"Server=h;Database=d;Password=" + secret + ";", secret},
            {"a=1&api_key=" + secret + "&b=2", secret},
            // A query's last value before the URL's fragment; a '#' inside a value.
            {"https://h/cb?a=1&secret=" + secret + "#top", secret},
            {"mode=x;db_password=" + hashed + ";port=1", hashed},
            {"host=h password=" + secret + " port=5432", secret},
            {"{\"tokens\":[\"" + secret + "\",\"" + word(20) + "\"]}", secret},
            {"{\"tokens\": [\"" + word(20) + "\", \"" + secret + "\", \"" + word(20) + "\"]}", secret},
            {"postgres://app:" + passphrase + "@db:5432/app", passphrase},
            {"postgres://app:" + encodedBlanks(passphrase) + "@db/app", passphrase},
            {"postgres://app:" + schemeInside + "@db/app", schemeInside},
            {"mysql://app:" + schemeAndAt + "@db/app?ssl=true", schemeAndAt},
        };
        for (const auto& [value, copied] : rows) {
            util::secrets::clearForTest();
            log_.clear();
            util::environment::setenv("APP_SETTING", value.c_str(), 1);
            auto c = make();
            const char* arguments[] = {"tenant=T"};
            c->setFromArguments(1, arguments, false);
            util::environment::unsetenv("APP_SETTING");
            const std::string shown = log_.joined() + agent::maskSecretText("APP_SETTING=" + value) + "\n" +
                                      agent::maskSecretText("COPY=" + copied + " and a log line: '" + copied + "'.");
            ASSERT_EQ("", leakedPiece(copied, shown)) << value << "\n" << shown;
        }
    }
}

namespace {

// A text with its placeholders filled: {KEY} a base64 key of 64 bytes (as
// cloud keys are), {SAS} one percent-encoded (as a query holds it), {HEX} a
// hex signature, {WORD} a token, {W1}..{W3} the words of a passphrase.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
            text.replace(at, placeholder.size(), value);
            at += value.size();
        }
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> placeholderValues(std::mt19937& random) {
    static const char ALPHANUMERIC[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto word = [&random](std::size_t length) {
        std::string text = "aZ7";
        while (text.size() < length) text += ALPHANUMERIC[random() % (sizeof ALPHANUMERIC - 1)];
        return text;
    };
    // Six digits in a row may stand in a log by chance (a time, a pid): none is generated.
    const auto hasDigitRun = [](const std::string& text) {
        std::size_t run = 0;
        for (const char c : text) {
            run = c >= '0' && c <= '9' ? run + 1 : 0;
            if (run == 6) return true;
        }
        return false;
    };
    std::string key;
    do {
        std::string bytes;
        for (int i = 0; i < 64; ++i) bytes += static_cast<char>(random() % 256);
        key = util::Base64::encode(bytes);
    } while (hasDigitRun(key));
    std::string sas;
    for (const char c : key) sas += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    std::string hex;
    do {
        hex.clear();
        for (int i = 0; i < 64; ++i) hex += "0123456789abcdef"[random() % 16];
    } while (hasDigitRun(hex));
    return {{"{KEY}", key},    {"{SAS}", sas},    {"{HEX}", hex},    {"{WORD}", word(24)},
            {"{W1}", word(8)}, {"{W2}", word(9)}, {"{W3}", word(10)}};
}

}  // namespace

// Cloud keys and signatures as Node users type them, escaped passphrases,
// the password a PWD name ends, an authorisation under a name that merely
// holds the word, a libpq password file's line: in a text, a settings line
// and the support archive no piece of the secret shows; read as a variable
// or an argument it is held, so its copies (the typed form of an escaped
// passphrase and the form as written) show nowhere either.
TEST_F(HeldSecretsTest, cloudKeysSignaturesAndEscapedPassphrasesShowNowhere) {
    struct Row {
        const char* text;
        std::vector<const char*> secrets;
        bool archiveOnly;
    };
    // clang-format off
    const Row rows[] = {
        {"AZURE_STORAGE_CONNECTION_STRING=DefaultEndpointsProtocol=https;AccountName=shop;AccountKey={KEY};EndpointSuffix=core.windows.net", {"{KEY}"}, false},
        {"--storage=DefaultEndpointsProtocol=https;AccountName=shop;AccountKey={KEY}", {"{KEY}"}, false},
        {"SERVICEBUS=Endpoint=sb://shop.servicebus.windows.net/;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey={KEY}", {"{KEY}"}, false},
        {"Endpoint=sb://shop.servicebus.windows.net/;SharedAccessKeyName=send;SharedAccessKey={KEY};EntityPath=orders", {"{KEY}"}, false},
        {"AZURE_STORAGE_KEY={KEY}", {"{KEY}"}, false},
        {"--account-key {KEY} --port 80", {"{KEY}"}, false},
        {"  accountKey: \"{KEY}\"", {"{KEY}"}, false},
        {"BLOB=https://shop.blob.core.windows.net/c/b.txt?sv=2022-11-02&ss=b&sp=r&se=2026-12-31&sig={SAS}", {"{SAS}"}, false},
        {"--sas https://shop.blob.core.windows.net/c?sp=r&sig={SAS}&se=2026-12-31 --port 80", {"{SAS}"}, false},
        {"https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20261219T000000Z&X-Amz-Signature={HEX}", {"{HEX}"}, false},
        {"GCS=https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Signature={HEX}&X-Goog-Date=1", {"{HEX}"}, false},
        {"CALLBACK=https://api.example.com/cb?id=1&signature={WORD}", {"{WORD}"}, false},
        {"<a href=\"https://shop.blob.core.windows.net/c?sp=r&amp;sig={SAS}&amp;se=2026\">", {"{SAS}"}, false},
        {"DB=password=\"{W1} \\\"{W2}\\\" {W3}\" port=5432", {"{W1} \"{W2}\" {W3}", "{W1} \\\"{W2}\\\" {W3}"}, false},
        {"ADO=Server=h;Password=\"{W1} \"\"{W2}\"\" {W3}\";Database=d", {"{W1} \"{W2}\" {W3}", "{W1} \"\"{W2}\"\" {W3}"}, false},
        {"PG=host=h password='{W1} \\'{W2}\\' {W3}' port=5432", {"{W1} '{W2}' {W3}", "{W1} \\'{W2}\\' {W3}"}, false},
        {"JSON={\"password\":\"{W1}\\\\{W2} {W3}\"}", {"{W1}\\{W2} {W3}", "{W1}\\\\{W2} {W3}"}, false},
        {"DB_PWD=/{WORD}", {"/{WORD}"}, false},
        {"MYSQL_PWD=/{WORD}", {"/{WORD}"}, false},
        {"--db-pwd /{WORD} --port 80", {"/{WORD}"}, false},
        {"PROXY_AUTH_HEADER=Basic {KEY}", {"{KEY}"}, false},
        {"proxyAuthHeader: \"Bearer {WORD}\"", {"{WORD}"}, false},
        {"db.internal:5432:shop:app:{WORD}", {"{WORD}"}, true},
        {"*:*:*:postgres:{W1} {W2}", {"{W1} {W2}"}, true},
    };
    // clang-format on
    std::random_device device;
    for (const unsigned seed : {131u, static_cast<unsigned>(device())}) {
        std::mt19937 random(seed);
        for (int round = 0; round < 10; ++round) {
            const auto values = placeholderValues(random);
            for (const Row& row : rows) {
                const std::string text = filled(row.text, values);
                std::vector<std::string> secrets;
                for (const char* secret : row.secrets) secrets.push_back(filled(secret, values));
                // Where it stands, by the rules alone.
                util::secrets::clearForTest();
                std::string shown = agent::maskArchiveFile("name: shop\n" + text + "\n", agent::ArchiveFile::SETTINGS) +
                                    agent::maskArchiveFile(text + "\n", agent::ArchiveFile::LOG);
                if (!row.archiveOnly) shown += agent::maskSecretText(text) + "\n" + agent::maskSecretLine(text) + "\n";
                // Held as a variable's reader and an argument's reader hold it, copied elsewhere.
                std::string copies;
                for (const std::string& secret : secrets)
                    copies += "COPY=" + secret + " and a log line: '" + secret + "'.\n";
                if (!row.archiveOnly) {
                    util::secrets::clearForTest();
                    log_.clear();
                    const std::size_t equals = text.find('=');
                    const bool named =
                        equals != std::string::npos && text[0] != '-' && text.find_first_of(" :", 0) > equals;
                    const std::string name = named ? text.substr(0, equals) : "APP_SETTING";
                    util::environment::setenv(name.c_str(), named ? text.substr(equals + 1).c_str() : text.c_str(), 1);
                    auto c = make();
                    const char* arguments[] = {"tenant=T"};
                    c->setFromArguments(1, arguments, false);
                    util::environment::unsetenv(name.c_str());
                    c->dump();
                    shown += log_.joined() + agent::maskSecretText(copies);
                    util::secrets::clearForTest();
                    holdSecretsIn(text);
                    shown += agent::maskSecretText(copies);
                }
                for (const std::string& secret : secrets) {
                    ASSERT_EQ("", leakedPiece(secret, shown)) << "seed " << seed << ": " << text << "\n" << shown;
                }
            }
        }
    }
}

// What the new names leave shown: a key's path, word or name of code, a
// name that merely holds an authorisation word without an authorisation, the
// shell's working directory, a signature word outside a query, lines that
// only look like a password file's. None is held.
TEST(SecretMaskingTest, keysPathsWordsAndWorkingDirectoriesStayShown) {
    // clang-format off
    const char* const texts[] = {
        "node app.js --deploy-key key.pem --sort-key name --public-keys=/etc/keys --monkeys 2",
        "node app.js --tls-key /etc/ssl/private/server.key --cache-key profile",
        "AccountKey=dev;AccountName=devstoreaccount",
        "const keys = Object.keys(exports.inspectOpts);",
        "case 'publicKey':",
        "exports.PublicKey = exports.RFC3161SignedTimestamp = void 0;",
        "def exchange(self, peer_public_key: X25519PublicKey) -> bytes:",
        "keys each compilation by the paths below the checkout",
        "node app.js --auth-port 8080 --auth-provider oidc --authorization-header X-Auth-User",
        "'auth-type': new Definition('auth-type', {",
        "PWD=/srv/app",
        "OLDPWD=/srv/old",
        "docker run -v \"$PWD\":/app -v $PWD:/x",
        "node verify.js --signature sha256 https://h/x?sigma=1&design=2",
        "00:11:22:33:44:55",
        "2026-12-19 05:00:00 UTC [app] listening on 0.0.0.0:8080",
    };
    // clang-format on
    for (const char* text : texts) {
        util::secrets::clearForTest();
        EXPECT_EQ(text, agent::maskSecretText(text));
        EXPECT_EQ(text, agent::maskArchiveLine(text));
        holdSecretsIn(text);
        EXPECT_FALSE(util::secrets::any()) << text;
    }
    EXPECT_FALSE(agent::isSecretValue("PWD", "/srv/app"));
    EXPECT_TRUE(agent::isSecretValue("DB_PWD", "/Xk9qLmP2vR"));
    EXPECT_FALSE(agent::isSecretValue("SIGNING_KEY", "/etc/keys/signing.pem"));
    EXPECT_TRUE(agent::isSecretValue("AZURE_STORAGE_KEY", "Xk9qLmP2vR+abc/def=="));
}
