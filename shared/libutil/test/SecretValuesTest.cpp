#include <gtest/gtest.h>

#include <apr_file_io.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"
#include "util/AprPool.h"
#include "util/Base64.h"
#include "util/CredentialShape.h"
#include "util/SecretValues.h"

namespace secrets = util::secrets;

namespace {

class SecretValuesTest : public ::testing::Test {
protected:
    void SetUp() override { secrets::clearForTest(); }
    void TearDown() override { secrets::clearForTest(); }
};

std::string percentEncoded(const std::string& text, std::mt19937& random) {
    static const char HEX[] = "0123456789ABCDEF";
    static const char LOWER_HEX[] = "0123456789abcdef";
    std::string encoded;
    for (const char c : text) {
        const unsigned byte = static_cast<unsigned char>(c);
        const int choice = static_cast<int>(random() % 3);
        if (choice == 0) {
            encoded += c;
        } else {
            const char* digits = choice == 1 ? HEX : LOWER_HEX;
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    return encoded;
}

}  // namespace

TEST_F(SecretValuesTest, nothingRegisteredChangesNothing) {
    std::string text = "tenanttoken=abc";
    EXPECT_FALSE(secrets::any());
    EXPECT_FALSE(secrets::redact(text));
    EXPECT_EQ("tenanttoken=abc", text);
    secrets::add("abc");  // shorter than the minimum
    EXPECT_FALSE(secrets::any());
}

// A value is hidden as it stands, with any of its bytes percent-encoded, and
// in base64 at every alignment inside longer data (the standard and URL
// alphabets); its neighbours stay.
TEST_F(SecretValuesTest, everyFormOfAValueIsHidden) {
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        secrets::clearForTest();
        std::string secret;
        // Only a credential-shaped value is hidden everywhere ("${a..." reads as a shell reference).
        while (!secrets::isCredentialShaped(secret)) {
            secret.clear();
            const std::size_t length = 8 + random() % 40;
            while (secret.size() < length) secret += static_cast<char>(33 + random() % 94);
        }
        secrets::add(secret);
        const std::string before(random() % 5, 'x');
        std::string plain = "a " + secret + " b";
        ASSERT_TRUE(secrets::redact(plain)) << "seed " << seed;
        ASSERT_EQ("a <hidden> b", plain) << "seed " << seed << ": " << secret;
        std::string encoded = "q=" + percentEncoded(secret, random) + "&";
        ASSERT_TRUE(secrets::redact(encoded)) << "seed " << seed;
        ASSERT_EQ("q=<hidden>&", encoded) << "seed " << seed << ": " << secret;
        std::string base64 = util::Base64::encode(before + secret + "tail");
        if (random() % 2 == 0) {
            for (char& c : base64) c = c == '+' ? '-' : (c == '/' ? '_' : c);
        }
        const std::string original = base64;
        ASSERT_TRUE(secrets::redact(base64)) << "seed " << seed << ": " << secret;
        // The characters that the secret's bits alone make: no six of them remain.
        const std::size_t first = (before.size() * 8 + 5) / 6 + 1;
        const std::size_t last = (before.size() + secret.size()) * 8 / 6 - 1;
        for (std::size_t at = first; at + 6 <= last; ++at) {
            ASSERT_EQ(std::string::npos, base64.find(original.substr(at, 6)))
                << "seed " << seed << ": " << secret << " in " << original << " -> " << base64;
        }
    }
}

// A value's blanks may stand escaped by a backslash, as a command line
// quotes them ("--x=pass\\ phrase"), at any place of the value.
TEST_F(SecretValuesTest, aValueWithBlanksIsHiddenWithItsBlanksEscaped) {
    secrets::add(std::vector<std::string>{"w1x9 Held passphrase", " lead1ng blank"});
    std::string text = "a --x=w1x9\\ Held\\ passphrase b w1x9 Held\\ passphrase c \\ lead1ng\\ blank d w1x9\\Held";
    EXPECT_TRUE(secrets::redact(text));
    EXPECT_EQ("a --x=<hidden> b <hidden> c <hidden> d w1x9\\Held", text);
}

// Values registered together publish one table; values known already none.
TEST_F(SecretValuesTest, valuesAddedTogetherPublishOneTable) {
    secrets::add(std::vector<std::string>{"S3cret-one1", "word", "S3cret%2Dtwo2", "S3cret-one1"});
    EXPECT_EQ(1u, secrets::publishedTablesForTest());
    std::string text = "a S3cret-one1 b S3cret-two2 c word";
    EXPECT_TRUE(secrets::redact(text));
    EXPECT_EQ("a <hidden> b <hidden> c word", text);
    secrets::add(std::vector<std::string>{"S3cret-one1", "S3cret-two2"});
    secrets::add(std::vector<std::string>{});
    EXPECT_EQ(1u, secrets::publishedTablesForTest());
}

TEST_F(SecretValuesTest, aValueWithEscapesIsHeldDecodedToo) {
    secrets::add("p%40ss%3Aword");
    std::string text = "curl: p@ss:word and p%40ss%3Aword";
    EXPECT_TRUE(secrets::redact(text));
    EXPECT_EQ("curl: <hidden> and <hidden>", text);
}

// Values registered on one thread while others redact: each text comes out
// whole, a value hidden once its registration has returned.
TEST_F(SecretValuesTest, threadsRegisterAndRedactTogether) {
    std::atomic<int> registered{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&]() {
            for (int i = 0; i < 2000; ++i) {
                const int known = registered.load();
                if (known == 0) continue;
                const std::string value = "value-" + std::to_string(known - 1) + "-secret";
                std::string text = "x " + value + " y";
                secrets::redact(text);
                if (text != "x <hidden> y") failed = true;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        secrets::add("value-" + std::to_string(i) + "-secret");
        registered = i + 1;
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_FALSE(failed);
}

// The log's one sink: a held value never reaches the console or the file,
// whoever formats the line.
TEST_F(SecretValuesTest, theAgentLogHidesHeldValues) {
    const testsupport::ScratchDirectory directory("kestrova-secretlog");
    const std::string path = directory.at("vemoragent_test.log");
    char* consoleText = nullptr;
    std::size_t consoleLength = 0;
    FILE* console = open_memstream(&consoleText, &consoleLength);
    ASSERT_NE(nullptr, console);
    {
        util::AgentLog log;
        // A line kept in memory before the value is read goes out without it too.
        log.startBuffering();
        log.log(util::Log::LOG_WARNING, "early Unsupported:pa;ss]word");
        secrets::add("Unsupported:pa;ss]word");
        log.initConsole(console);
        log.setConsoleLevel(util::Log::LOG_INFO);
        log.flushBuffered();
        ASSERT_EQ(APR_SUCCESS, log.initFile(path, 1 << 20, false));
        log.logf(util::Log::LOG_WARNING, "Unsupported proxy syntax in 'http://u:%s@h'", "Unsupported:pa;ss]word");
        log.log(util::Log::LOG_WARNING, "raw Unsupported%3Apa%3Bss%5Dword");
        log.closeFile();
    }
    std::fclose(console);
    // The log puts the process id into the file's name: read whatever it wrote.
    std::stringstream read;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        std::ifstream file(entry.path());
        read << file.rdbuf();
    }
    ASSERT_NE(std::string::npos, read.str().find("raw ")) << "nothing written to " << directory.path();
    const std::string written = read.str() + std::string(consoleText, consoleLength);
    std::free(consoleText);
    EXPECT_EQ(std::string::npos, written.find("ss]wor")) << written;
    EXPECT_NE(std::string::npos, written.find("syntax in 'http://u:<hidden>@h'")) << written;
    EXPECT_NE(std::string::npos, written.find("raw <hidden>")) << written;
    EXPECT_NE(std::string::npos, written.find("early <hidden>")) << written;
}

namespace {

// Whatever a log wrote to its file (its name carries the process id) and console.
std::string writtenText(const testsupport::ScratchDirectory& directory, char* consoleText, std::size_t consoleLength) {
    std::stringstream read;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        std::ifstream file(entry.path());
        read << file.rdbuf();
    }
    return read.str() + std::string(consoleText, consoleLength);
}

}  // namespace

// Every sink at every level: file only, console only, both, and the lines held
// in memory before the log opens, written through each way a line enters the
// log. A sink or a level that skipped the redaction would show the value.
TEST_F(SecretValuesTest, everySinkAtEveryLevelHidesHeldValues) {
    const std::string secret = "Sink-s3cr3t;value";
    enum Sinks { FILE_ONLY, CONSOLE_ONLY, BOTH, HELD_BEFORE_OPENING };
    for (const Sinks sinks : {FILE_ONLY, CONSOLE_ONLY, BOTH, HELD_BEFORE_OPENING}) {
        for (int level = util::Log::LOG_FINEST; level <= util::Log::LOG_DEBUG; ++level) {
            secrets::clearForTest();
            const testsupport::ScratchDirectory directory("kestrova-secretsinks");
            char* consoleText = nullptr;
            std::size_t consoleLength = 0;
            FILE* console = open_memstream(&consoleText, &consoleLength);
            ASSERT_NE(nullptr, console);
            {
                util::AgentLog log;
                log.initConsole(console);
                const bool toConsole = sinks != FILE_ONLY;
                const bool toFile = sinks != CONSOLE_ONLY;
                if (sinks == HELD_BEFORE_OPENING) {
                    // Lines kept in memory, the value read after them.
                    log.setFileLevel(util::Log::LOG_FINEST);
                    log.startBuffering();
                    log.log(level, ("held " + secret).c_str());
                    secrets::add(secret);
                } else {
                    secrets::add(secret);
                }
                log.setConsoleLevel(toConsole ? util::Log::LOG_FINEST : util::Log::LOG_NONE);
                log.setFileLevel(toFile ? util::Log::LOG_FINEST : util::Log::LOG_NONE);
                if (sinks == HELD_BEFORE_OPENING) log.flushBuffered();
                if (toFile) {
                    ASSERT_EQ(APR_SUCCESS, log.initFile(directory.at("vemoragent_sinks.log"), 1 << 20, false));
                }
                log.log(level, ("log " + secret).c_str());
                log.logf(level, "logf %s", secret.c_str());
                log.logMessage(level, ("origin " + secret).c_str(), util::AgentLog::ORIGIN_NODEJS);
                log.logAligned(level, 30, "Aligned", "%s", secret.c_str());
                log.logf(level, "long %s %s", std::string(600, 'x').c_str(), secret.c_str());
                log.closeFile();
            }
            std::fclose(console);
            const std::string written = writtenText(directory, consoleText, consoleLength);
            std::free(consoleText);
            const std::string where = "sinks " + std::to_string(sinks) + ", level " + std::to_string(level);
            EXPECT_EQ(std::string::npos, written.find("s3cr3t")) << where << "\n" << written;
            for (const char* line : {"log <hidden>", "logf <hidden>", "origin <hidden>", "Aligned", "long x"}) {
                EXPECT_NE(std::string::npos, written.find(line)) << where << ": no '" << line << "'\n" << written;
            }
            if (sinks == HELD_BEFORE_OPENING) {
                EXPECT_NE(std::string::npos, written.find("held <hidden>")) << where << "\n" << written;
            }
        }
    }
}
