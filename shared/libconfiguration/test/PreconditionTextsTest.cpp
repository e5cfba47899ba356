// The condition texts the configuration library documents for its
// preconditions: they are part of its behaviour, so a renamed variable must
// not change them.
#include <gtest/gtest.h>

#include "agent/config/structured/ConfigHive.h"
#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"

namespace {

using agent::config::structured::ConfigHive;
using testsupport::preconditionText;
using util::AssertionErrorException;

TEST(ConfigurationPreconditionTextsTest, configHiveChecksThrowTheirDocumentedText) {
    ConfigHive hive(nullptr);
    EXPECT_EQ("provider is NULL provider != nullptr",
              preconditionText<AssertionErrorException>([&] { hive.registerProvider(nullptr); }));
    EXPECT_EQ("listener is NULL listener != nullptr",
              preconditionText<AssertionErrorException>([&] { hive.registerListener(nullptr); }));
    EXPECT_EQ("provider is NULL provider != nullptr",
              preconditionText<AssertionErrorException>([&] { static_cast<void>(hive.unregisterProvider(nullptr)); }));
    EXPECT_EQ("listener is NULL listener != nullptr",
              preconditionText<AssertionErrorException>([&] { static_cast<void>(hive.unregisterListener(nullptr)); }));
    EXPECT_EQ("Not in mapping phase newConfig != nullptr",
              preconditionText<AssertionErrorException>([&] { hive.setRaw("a", nullptr); }));
    EXPECT_EQ("No current config available currentConfig != nullptr", preconditionText<AssertionErrorException>([&] {
                  static_cast<void>(hive.resolveNodeHandle(ConfigHive::CURRENT_CONFIG));
              }));
    EXPECT_EQ("Not in mapping phhase currentSource != nullptr", preconditionText<AssertionErrorException>([&] {
                  static_cast<void>(hive.resolveNodeHandle(ConfigHive::CURRENT_SOURCE));
              }));
}

}  // namespace
