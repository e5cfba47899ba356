// The support archive's rules for the files it carries: every line masked as
// any output masks it, with the archive's own forms (key names a reader calls
// secret, webhook paths), and in settings files the values that stand below
// their key, private keys and base64 bodies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "agent/SecretMasking.h"
#include "util/SecretValues.h"

namespace {

std::string settings(const std::string& text) { return agent::maskArchiveFile(text, agent::ArchiveFile::SETTINGS); }
std::string logLines(const std::string& text) { return agent::maskArchiveFile(text, agent::ArchiveFile::LOG); }

// Line forms of configuration files that hold a secret S: separators, second
// items, one-line JSON, names, query tokens, URLs, private keys.
// clang-format off
const char* const SECRET_LINE_FORMS[] = {
    "tenanttoken=S", "tenanttoken = S", "tenanttoken S", "tenanttoken%3DS", "tenant=T tenanttoken=S",
    "tenant=T,tenanttoken:S", "{\"tenanttoken\":\"S\",\"server\":\"https://h\"}", "{\"password\": \"S\"}",
    "DB_PWD=S", "PASSPHRASE=S", "private_key: S", "session_key=S", "cookie: S", "Authorization: Bearer S",
    "Authorization: Basic S", "bearer S", "server=https://h/communication?token=S",
    "url=https://h/x?access_token=S&y=1", "proxy=http://user:S@proxy:3128", "server=https://u:S;x@h1;https://h2",
    "export API_KEY=\"S\"", "client_secret: 'S'", "AWS_SECRET_ACCESS_KEY=S", "<password>S</password>",
    "password:\tS", "--api-key S", "apikey\xEF\xBC\x9DS", "credentials=S", "auth=S", "x-auth-token: S",
    "NODE_AUTH_TOKEN=S", "-----BEGIN RSA PRIVATE KEY-----\nS\nS\n-----END RSA PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\nS",
    "password:\n  S", "db:\n  password:\n    S\n  host: h", "client_secret: |\n  S\n\n  S", "token: >-\n    S",
    "{\n  \"password\":\n    \"S\",\n  \"user\": \"u\"\n}", "- apiKey:\r\n    S\r",
    // Key names a reader calls secret, JSON arrays under a secret key.
    "ENCRYPTION_KEY=S", "SECRET_KEY_BASE: S", "{\"signing_key\": \"S\"}", "MASTER_KEY=S", "  hmacKey: 'S'",
    "config.secret_key = 'S'", "{\"tokens\": [\"S\", \"S\"]}", "{\n  \"api_tokens\": [\n    \"S\",\n    \"S\"\n  ]\n}",
    "passwords:\n  - S\n  - S", "{\"auth\": {\"tokens\": [\"x\", \"S\"]}}",
    // Connection-string keywords, quoted passphrases held whole, entries below a secret-named mapping.
    "Pwd=S", "Server=h;Uid=u;Pwd=S;", "Driver={x};PWD={S};", "<add connectionString=\"Server=h;Pwd=S;\" />",
    "SMTP_PASS=S", "db.pass=S", "[mysql]\npass=S", "auth: { user: 'u', pass: 'S' }", "Password=\"S S S\";",
    "Password=S S S;", "password='S S'", "{\"password\":\"S S S\"}", "{\n  \"password\": \"S S\"\n}",
    "secrets:\n  stripe: S\n  github: S", "jdbc:oracle:thin:user/S@host:1521:sid",
};
// clang-format on

TEST(SupportArchiveMaskingTest, noLineFormKeepsItsSecret) {
    util::secrets::clearForTest();
    std::mt19937 random(131);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/!*%^$#()[]{}|?<>";
    for (int round = 0; round < 20; ++round) {
        for (const char* form : SECRET_LINE_FORMS) {
            std::string secret;
            for (int i = 0; i < 32; ++i) secret += alphabet[random() % (sizeof alphabet - 1)];
            std::string text = std::string("loglevel=info\n") + form + "\nserver=https://h/communication\n";
            for (std::size_t at = text.find('S'); at != std::string::npos; at = text.find('S', at + secret.size())) {
                if (at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]))) continue;
                if (at + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 1]))) continue;
                text.replace(at, 1, secret);
            }
            const std::string masked = settings(text);
            for (std::size_t i = 0; i + 6 <= secret.size(); ++i) {
                ASSERT_EQ(std::string::npos, masked.find(secret.substr(i, 6))) << form << "\n" << masked;
            }
            ASSERT_EQ(0u, masked.find("loglevel=info\n")) << masked;
            // A private key without its end line hides the rest of the file.
            const bool unended = std::strstr(form, "BEGIN") != nullptr && std::strstr(form, "END") == nullptr;
            ASSERT_TRUE(unended || masked.find("\nserver=https://h/communication\n") != std::string::npos)
                << form << "\n"
                << masked;
        }
    }
    EXPECT_EQ(settings("tenant=abc\ntenantToken=s3cret\nproxy = http://u:p@host:8080\n"
                       "server=https://user:pw@server/communication\nPassword: x\n"
                       "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"
                       "path=/srv/auth-service/app.js"),
              "tenant=abc\ntenantToken=<hidden>\nproxy = http://****@host:8080\n"
              "server=https://****@server/communication\nPassword: <hidden>\n<hidden>\npath=/srv/auth-service/app.js");
}

// A secret-named key whose value stands below it (YAML's "password:" or
// block markers, pretty-printed JSON) loses the lines of that value; base64
// lines of PEM's width lose their text with or without a BEGIN line above.
// What is no such value (a sibling, a member masked by its own name, lines
// back at the key's depth, lines of other widths) stays.
TEST(SupportArchiveMaskingTest, valuesBelowTheirKeyAndBase64BodiesAreHidden) {
    util::secrets::clearForTest();
    const std::string body(64, 'A');
    const std::string body2 = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
    const std::pair<std::string, std::string> cases[] = {
        {"password:\n  s3cret\nuser: bob", "password:\n  <hidden>\nuser: bob"},
        {"password:\n\n  s3cret\n  more\nuser: bob", "password:\n\n  <hidden>\n  <hidden>\nuser: bob"},
        {"password:\nuser: bob", "password:\nuser: bob"},
        {"DB_PASSWORD=\nDB_HOST=h", "DB_PASSWORD=\nDB_HOST=h"},
        {"name:\n  value", "name:\n  value"},
        {"db:\n  password:\n    s3cret\n  host: h", "db:\n  password:\n    <hidden>\n  host: h"},
        {"auth:\n  enabled: true\n  password: pw", "auth:\n  enabled: true\n  password: <hidden>"},
        {"- apiKey:\n    s3cret\n- name: n", "- apiKey:\n    <hidden>\n- name: n"},
        {"client_secret: |\n  line one\n\n  line: two\nnext: 1", "client_secret: |\n  <hidden>\n\n  <hidden>\nnext: 1"},
        {"  token: >-\n    s3cret\n  other: x", "  token: >-\n    <hidden>\n  other: x"},
        {"\"secret\": |2+\n   s3cret", "\"secret\": |2+\n   <hidden>"},
        {"path: |\n  /srv/app", "path: |\n  /srv/app"},
        {"{\n  \"password\":\n    \"s3cret\",\n  \"user\": \"bob\"\n}",
         "{\n  \"password\":\n    <hidden>\n  \"user\": \"bob\"\n}"},
        {"{\"token\" :\n\"s3cret\"}", "{\"token\" :\n<hidden>"},
        {"password:\r\n  s3cret\r\nuser: bob\r\n", "password:\r\n  <hidden>\r\nuser: bob\r\n"},
        {body + "\n" + body2 + "\nAB+/cd==\n-----END PRIVATE KEY-----",
         "<hidden>\n<hidden>\n<hidden>\n-----END PRIVATE KEY-----"},
        {"-----BEGIN CERTIFICATE-----\n" + body2 + "\nAB==\n-----END CERTIFICATE-----",
         "-----BEGIN CERTIFICATE-----\n<hidden>\n<hidden>\n-----END CERTIFICATE-----"},
        {"cert: |\n    " + body + "\n    short\nname: x", "cert: |\n    <hidden>\n    <hidden>\nname: x"},
        {body.substr(1) + "\n" + body + "=\n" + body.substr(4) + " AAAA\n" + body.substr(1) + ".",
         body.substr(1) + "\n" + body + "=\n" + body.substr(4) + " AAAA\n" + body.substr(1) + "."},
        {body + "\n\nshort", "<hidden>\n\nshort"},
        // MIME's width, 76, and its last line.
        {std::string(76, 'Q') + "\r\n" + std::string(76, 'Q') + "\r\nQUJD\r\nname: x",
         "<hidden>\r\n<hidden>\r\n<hidden>\r\nname: x"},
        {std::string(75, 'Q') + "\n" + std::string(77, 'Q'), std::string(75, 'Q') + "\n" + std::string(77, 'Q')},
        // A JSON array below its secret-named key, to its closing bracket.
        {"{\n  \"tokens\": [\n    \"s3cret\",\n    \"s3cret2\"\n  ],\n  \"user\": \"bob\"\n}",
         "{\n  \"tokens\": [\n    <hidden>\n    <hidden>\n  ],\n  \"user\": \"bob\"\n}"},
        {"\"hosts\": [\n  \"h1\"\n]", "\"hosts\": [\n  \"h1\"\n]"},
        {"api_keys: [\"s3cretAB12\", \"s3cretCD34\"]", "api_keys: <hidden>"},
        {"SIGNING_KEYS=s3cretAB12", "SIGNING_KEYS=<hidden>"},
        // The entries below a secret-named mapping, whatever their names; numbers and truth values stay.
        {"secrets:\n  stripe: sk_live_AB12\n  port: 443\n  nested:\n    github: ghp_CD34\nname: x",
         "secrets:\n  stripe: <hidden>\n  port: 443\n  nested:\n    github: <hidden>\nname: x"},
        {"credentials:\r\n  - user: u1\r\n    key: 'k3y AB'\r\n",
         "credentials:\r\n  - user: <hidden>\r\n    key: <hidden>\r\n"},
        // A shell reference is kept as every output keeps it.
        {"GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)}", "GITHUB_TOKEN=${GITHUB_TOKEN:-$(gh auth token)}"},
        // A webhook's path after the step that names a hook.
        {"slack: https://hooks.slack.com/services/T0AB/B0CD/s3cretXYZ123 # alerts",
         "slack: https://hooks.slack.com/<hidden> # alerts"},
        {"{\"url\": \"https://discord.com/api/webhooks/1234/s3cret-XYZ_123\"}",
         "{\"url\": \"https://discord.com/api/webhooks/<hidden>\"}"},
        {"url=https://example.com/hooks/catch/12/s3cret/?x=1", "url=https://example.com/hooks/<hidden>"},
        {"url=https://example.com/webhook", "url=https://example.com/webhook"},
        {"docs=https://example.com/guide/hooks.html", "docs=https://example.com/guide/hooks.html"},
        // A step that merely holds the word names no hook.
        {"repo=https://github.com/org/react-hooks/blob/main/README.md",
         "repo=https://github.com/org/react-hooks/blob/main/README.md"},
        {"docs=https://git-scm.com/docs/githooks/2.43.0", "docs=https://git-scm.com/docs/githooks/2.43.0"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(masked, settings(text)) << text;
}

// Log files are masked line by line by the rules of every other output and
// the archive's: held values, secret-named values, URL passwords, the
// archive's key names and webhook paths; other lines stay as they are.
TEST(SupportArchiveMaskingTest, logLinesAreMaskedByTheRulesOfEveryOutput) {
    util::secrets::clearForTest();
    util::secrets::add("w1x9 Held passphrase");
    // A held value that spans lines, as an argument with a newline inside is held.
    util::secrets::add("w2x8-Held\nw3x7-Held");
    const std::string text =
        "2026-12-18 UTC [native] info    [native] Agent started\n"
        "2026-12-18 UTC [app] connected with w1x9 Held passphrase\n"
        "2026-12-18 UTC [app] retried with w2x8-Held\nw3x7-Held at once\n"
        "2026-12-18 UTC [app] retry --password S3cr3t-x1 --port 80\n"
        "2026-12-18 UTC [app] db postgres://u:S3cr3t-x2@h/db ENCRYPTION_KEY=S3cr3t-x3\n"
        "2026-12-18 UTC [app] posted to https://hooks.slack.com/services/T0/B0/S3cr3tx4 (200)\n"
        "2026-12-18 UTC [app] loaded /srv/auth/tokenizer.js, auth-port 8080\n"
        "2026-12-18 UTC [app] retry with Password=\"w1 w2 w3\"; PWD=/srv/app GITHUB_TOKEN=${GITHUB_TOKEN}";
    EXPECT_EQ(logLines(text),
              "2026-12-18 UTC [native] info    [native] Agent started\n"
              "2026-12-18 UTC [app] connected with <hidden>\n"
              "2026-12-18 UTC [app] retried with <hidden> at once\n"
              "2026-12-18 UTC [app] retry --password <hidden> --port 80\n"
              "2026-12-18 UTC [app] db postgres://****@h/db ENCRYPTION_KEY=<hidden>\n"
              "2026-12-18 UTC [app] posted to https://hooks.slack.com/<hidden> (200)\n"
              "2026-12-18 UTC [app] loaded /srv/auth/tokenizer.js, auth-port 8080\n"
              "2026-12-18 UTC [app] retry with Password=<hidden> PWD=/srv/app GITHUB_TOKEN=${GITHUB_TOKEN}");
    util::secrets::clearForTest();
}

}  // namespace
