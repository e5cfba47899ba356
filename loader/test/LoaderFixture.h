// Runs the real libkestrovaloader.so inside the LoaderHost helper, a plain
// host process, against a scratch installation (home and storage), and reads
// back what it printed and the bootstrap log it wrote.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace loadertest {

class LoaderFixture : public ::testing::Test {
protected:
    LoaderFixture() : scratch_("kestrova-loader") {
        scratch_.makeDirectory("home/agent/conf", 0755);
        scratch_.makeDirectory("storage", 0700);
    }

    std::string home() const { return scratch_.at("home"); }
    std::string storage() const { return scratch_.at("storage"); }
    static std::string library() { return testsupport::buildPath("loader/libkestrovaloader.so"); }

    // The helper's output lines; extra entries of the form NAME=value join the environment.
    std::vector<std::string> run(const std::vector<std::string>& steps,
                                 const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> arguments = {hostedLibrary_};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return runHelper("LoaderHost", arguments, extraEnvironment);
    }

    // Runs another host helper with the installation's environment.
    std::vector<std::string> runHelper(const std::string& helper, std::vector<std::string> arguments,
                                       const std::vector<std::string>& extraEnvironment = {}) {
        arguments.insert(arguments.begin(), testsupport::helperPath(helper));
        std::vector<std::string> environment = extraEnvironment;
        std::vector<std::string> defaults = {"QV_HOME=" + home(), "QV_STORAGE=" + storage(), "QV_STANDALONE=false",
                                             "PATH=/usr/bin:/bin"};
        // This compiler's address sanitizer misreads where glibc puts the thread-local block of a library
        // loaded later (it takes a header newer glibc no longer writes), and its leak check at the host's exit
        // then crashes scanning a made-up range. The hosts' own objects are not held in such blocks.
        if (KESTROVA_SANITIZED) defaults.push_back("ASAN_OPTIONS=intercept_tls_get_addr=0");
        for (const std::string& entry : defaults) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool given = false;
            for (const std::string& extra : extraEnvironment) given = given || extra.compare(0, name.size(), name) == 0;
            if (!given) environment.push_back(entry);
        }
        testsupport::ChildResult result = testsupport::runChild(arguments, environment);
        EXPECT_EQ(0, result.exitCode) << result.output;
        return lines(result.output);
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    // Every bootstrap log of the agent type written below the storage directory, concatenated.
    std::string bootstrapLog(const std::string& type = "nodejs") const {
        std::string text;
        for (const std::string& name : list(storage() + "/log/" + type)) {
            if (name.find("_bootstrap") != std::string::npos) {
                text += testsupport::readFile(storage() + "/log/" + type + "/" + name);
            }
        }
        return text;
    }

    // The process group's runtime directory that an earlier run created.
    std::string runtimeDirectory() const {
        const std::string parent = storage() + "/agent/conf/runtime";
        const std::string suffix = "_nodejs_" + std::to_string(geteuid());
        for (const std::string& name : list(parent)) {
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return parent + "/" + name;
            }
        }
        return std::string();
    }

    static std::vector<std::string> list(const std::string& directory) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(directory.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    testsupport::ScratchDirectory scratch_;
    // The loader library that run() hands to the host.
    std::string hostedLibrary_ = library();
};

}  // namespace loadertest
