// Test support for the file-system tests: APR started once per test program and
// a fresh scratch directory per test.
#pragma once

#include <apr_general.h>
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <string>

#include "testsupport/ScratchDirectory.h"

namespace filetest {

inline void startApr() {
    static const bool started = [] {
        apr_initialize();
        return true;
    }();
    (void)started;
}

// A fresh directory and an APR pool for each test; both removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        startApr();
        ASSERT_EQ(APR_SUCCESS, apr_pool_create(&pool, nullptr));
    }
    void TearDown() override {
        if (pool != nullptr) apr_pool_destroy(pool);
    }
    std::string at(const std::string& name) const { return directory + "/" + name; }

    testsupport::ScratchDirectory scratch{"kestrova-test"};
    const std::string directory = scratch.path();
    apr_pool_t* pool = nullptr;
};

}  // namespace filetest
