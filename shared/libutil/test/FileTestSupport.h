// Test support for the file-system tests: APR started once per test program, a
// fresh temporary directory per test, and running shell commands.
#pragma once

#include <apr_general.h>
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "util/AprPool.h"
#include "util/Path.h"

namespace filetest {

inline void startApr() {
    static const bool started = [] {
        apr_initialize();
        return true;
    }();
    (void)started;
}

inline std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[8192];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A fresh directory and an APR pool for each test; both removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        startApr();
        char templateText[] = "/tmp/kestrova-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templateText));
        directory_ = templateText;
    }
    void TearDown() override {
        run("chmod -R u+rwx '" + directory_ + "' 2>/dev/null; rm -rf '" + directory_ + "'");
    }
    std::string at(const std::string& name) const { return directory_ + "/" + name; }

    std::string directory_;
    util::AprPool ownedPool_;
    apr_pool_t* pool_ = ownedPool_.get();
};

}  // namespace filetest
