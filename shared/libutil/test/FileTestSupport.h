// Test support for the file-system tests: a fresh scratch directory and APR
// pool per test.
#pragma once

#include <apr_pools.h>
#include <gtest/gtest.h>

#include <string>

#include "testsupport/ScratchDirectory.h"
#include "util/AprPool.h"

namespace filetest {

// A fresh directory and an APR pool for each test; both removed afterwards.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return directory_ + "/" + name; }

    testsupport::ScratchDirectory scratch_{"kestrova-test"};
    const std::string directory_ = scratch_.path();
    util::AprPool ownedPool_;
    apr_pool_t* pool_ = ownedPool_.get();
};

}  // namespace filetest
