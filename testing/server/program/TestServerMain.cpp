// kestrova-test-server: the test monitoring server as a program, for node tests
// and the demo. Prints one JSON line {"listening":..., "port":...} and then one
// JSON line per received message on standard output; its own log goes to
// standard error. Runs until SIGINT or SIGTERM. With --script-input, every line
// on standard input is one more script (for example server requests that a
// test sends once the agent runs).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "testserver/TestServer.h"
#include "testserver/TlsConnection.h"

namespace {

// Goes to standard error because standard output carries the JSON lines that a test parses.
void usage() {
    std::fprintf(
        stderr,
        "usage: kestrova-test-server [--port N] [--script FILE] [--record FILE] [--uploads DIR] [--script-input]\n"
        "       [--tls-cert FILE --tls-key FILE]\n"
        "  --port N       port on 127.0.0.1 (default 0: any free port)\n"
        "  --script FILE  JSON script of responses, server requests and actions\n"
        "  --record FILE  write the JSON lines to FILE instead of standard output\n"
        "  --uploads DIR  write each completed file transfer to DIR/upload-<handle id>\n"
        "  --script-input read further scripts from standard input, one JSON text a line\n"
        "  --tls-cert FILE, --tls-key FILE  speak HTTPS with this certificate and key (PEM)\n");
}

}  // namespace

// Exit status: 2 for bad arguments, 1 when a file or script cannot be used or an exception arrives
// here, 0 after a signal ended the run.
int main(int argc, char** argv) {
    try {
        testserver::TestServer::Options options;
        std::string scriptPath;
        std::string recordPath;
        std::string tlsCertificate;
        std::string tlsKey;
        bool scriptInput = false;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            // An option that takes a value matches only when another argument follows, so a
            // trailing "--port" falls through to the usage text and status 2.
            if (argument == "--port" && i + 1 < argc) {
                options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
            } else if (argument == "--script" && i + 1 < argc) {
                scriptPath = argv[++i];
            } else if (argument == "--record" && i + 1 < argc) {
                recordPath = argv[++i];
            } else if (argument == "--uploads" && i + 1 < argc) {
                options.uploadDirectory = argv[++i];
            } else if (argument == "--tls-cert" && i + 1 < argc) {
                tlsCertificate = argv[++i];
            } else if (argument == "--tls-key" && i + 1 < argc) {
                tlsKey = argv[++i];
            } else if (argument == "--script-input") {
                scriptInput = true;
            } else {
                usage();
                return 2;
            }
        }
        // Certificate and key come as a pair: one without the other is refused, and neither means
        // plain HTTP.
        if (tlsCertificate.empty() != tlsKey.empty()) {
            usage();
            return 2;
        }

        // Shared by the three sinks, the script input thread and the listening line, so that
        // output lines never interleave. It and the record file are declared before the server,
        // which is therefore destroyed first on a normal return.
        std::mutex outputMutex;
        std::ofstream recordFile;
        if (!recordPath.empty()) {
            // Appends, so records of an earlier run in the same file stay.
            recordFile.open(recordPath, std::ios::app);
            if (!recordFile) {
                std::fprintf(stderr, "kestrova-test-server: cannot open %s\n", recordPath.c_str());
                return 1;
            }
        }
        std::ostream& records = recordPath.empty() ? std::cout : recordFile;
        options.recordSink = [&](const std::string& line) {
            std::lock_guard<std::mutex> guard(outputMutex);
            records << line << '\n';
        };
        // The record sink ends lines with '\n' and does not flush; pushing them out to a waiting
        // reader is left to this callback.
        options.recordFlush = [&] {
            std::lock_guard<std::mutex> guard(outputMutex);
            records.flush();
        };
        options.logSink = [&](const std::string& line) {
            std::lock_guard<std::mutex> guard(outputMutex);
            std::cerr << "kestrova-test-server: " << line << std::endl;
        };

        // Signals are taken synchronously below, never by a handler.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Must come before any thread is started: new threads inherit the mask, and one with these
        // signals unblocked could take SIGINT's default action and end the process. A signal that
        // arrives during the setup stays pending until sigwait takes it.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        testserver::TestServer server(options);
        if (!tlsCertificate.empty()) {
            auto context = std::make_shared<testserver::TlsContext>(tlsCertificate, tlsKey);
            // The lambda holds the context by shared_ptr, so it outlives this block and serves
            // each connection the factory makes.
            server.setConnectionFactory([context](int fd) {
                return std::unique_ptr<testserver::Connection>(new testserver::TlsConnection(context, fd));
            });
        }
        // Loaded before start(), so the script is in place for the very first client; a script
        // that fails to load ends the program before it listens.
        if (!scriptPath.empty()) {
            std::ifstream file(scriptPath);
            std::stringstream text;
            text << file.rdbuf();
            std::string error;
            if (!file || !server.script().loadJson(text.str(), error)) {
                std::fprintf(stderr, "kestrova-test-server: script %s: %s\n", scriptPath.c_str(),
                             file ? error.c_str() : "cannot read");
                return 1;
            }
        }
        server.start();
        if (scriptInput) {
            // Detached: it may still wait for input when the server stops (see the end).
            std::thread([&server, &outputMutex] {
                std::string line;
                // The wait for input happens without the output mutex; holding it here would block
                // the sinks until the next line came.
                while (std::getline(std::cin, line)) {
                    std::string error;
                    // Only a failed load goes on to the message below: empty lines are skipped,
                    // and a loaded script needs no report.
                    if (line.empty() || server.script().loadJson(line, error)) continue;
                    std::lock_guard<std::mutex> guard(outputMutex);
                    std::cerr << "kestrova-test-server: script input: " << error << std::endl;
                }
            }).detach();
        }
        {
            // The server is already running, so a sink may be writing at the same moment.
            std::lock_guard<std::mutex> guard(outputMutex);
            const std::string scheme = tlsCertificate.empty() ? "http://" : "https://";
            const std::string listening = scheme + server.url().substr(server.url().find("://") + 3);
            // Goes to standard output even with --record, and std::endl flushes it, so a parent
            // reading a pipe learns the port at once.
            std::cout << "{\"listening\":\"" << listening << "\",\"port\":" << server.port() << "}" << std::endl;
        }
        int received = 0;
        // Blocks the main thread until SIGINT or SIGTERM is pending; which of them came makes no
        // difference.
        sigwait(&signals, &received);
        server.stop();
        if (scriptInput) {
            // The input thread still uses the server: end without unwinding it.
            std::cout.flush();
            std::_Exit(0);
        }
        // Without the input thread nothing detached refers to these locals, so the normal
        // unwinding can destroy them.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrova-test-server: %s\n", error.what());
        return 1;
    }
}
