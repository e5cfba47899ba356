// A scratch installation for the loader's Java entries: a copy of the real
// libkestrovaloader.so in <scratch>/loader, stub agent libraries placed where a
// case needs them, the file the stubs record their calls in, and the Java
// bootstrap log.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "LoaderFixture.h"
#include "testsupport/TestPlaces.h"
#include "util/Log.h"

namespace loadertest {

class JavaHostFixture : public LoaderFixture {
protected:
    JavaHostFixture() { hostedLibrary_ = install(library(), "loader/libkestrovaloader.so"); }

    // Copies a file below the scratch directory with the mode; returns its path.
    std::string install(const std::string& from, const std::string& relative, mode_t mode = 0755) {
        const std::string path = scratch_.write(relative, testsupport::readFile(from));
        chmod(path.c_str(), mode);
        return path;
    }
    // Places the stub variant's lib<agent>.so in the directory below the scratch directory.
    std::string placeStub(const std::string& variant, const std::string& directory,
                          const std::string& agent = "kestrovajava", mode_t mode = 0755) {
        return install(testsupport::buildPath("loader/stubs/" + variant + "/lib" + agent + ".so"),
                       directory + "/lib" + agent + ".so", mode);
    }
    std::string loaderCopy() const { return hostedLibrary_; }

    std::string recordFile() const { return scratch_.at("record"); }
    // The stubs' calls, oldest first.
    std::vector<std::string> recorded() const { return lines(testsupport::readFile(recordFile())); }
    // The same without the hand-over calls.
    std::vector<std::string> agentCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : recorded()) {
            if (line.find(":set") == std::string::npos) calls.push_back(line);
        }
        return calls;
    }
    // Whether the bootstrap log of the agent name was written for the type
    // (its file name continues with the process id).
    bool hasBootstrapLogOf(const std::string& type, const std::string& agentName) const {
        const std::string prefix = "vemoragent_" + agentName + "_bootstrap_";
        for (const std::string& name : list(storage() + "/log/" + type)) {
            if (name.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
    std::vector<std::string> runHost(const std::vector<std::string>& steps, std::vector<std::string> environment = {}) {
        environment.push_back("KESTROVA_STUB_RECORD=" + recordFile());
        return run(steps, environment);
    }
    // The same for another host helper; the loader copy is not passed on.
    std::vector<std::string> runHostHelper(const std::string& helper, const std::vector<std::string>& arguments,
                                           std::vector<std::string> environment = {}) {
        environment.push_back("KESTROVA_STUB_RECORD=" + recordFile());
        return runHelper(helper, arguments, environment);
    }

    // "$S" stands for the scratch directory.
    std::string expand(std::string text) const {
        for (size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S", at)) {
            text.replace(at, 2, scratch_.path());
        }
        return text;
    }

    // The log lines of the level whose text begins with the text.
    static size_t countLines(const std::string& log, int level, const std::string& text) {
        const std::string marker = std::string(util::logLevelName(level)) + " [";
        size_t count = 0;
        for (const std::string& line : lines(log)) {
            const size_t levelAt = line.find(marker);
            if (levelAt == std::string::npos) continue;
            const size_t textAt = line.find("] ", levelAt);
            if (textAt != std::string::npos && line.compare(textAt + 2, text.size(), text) == 0) ++count;
        }
        return count;
    }
    static bool hasLine(const std::string& log, int level, const std::string& text) {
        return countLines(log, level, text) > 0;
    }
};

}  // namespace loadertest
