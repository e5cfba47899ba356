// The condition texts the Node agent documents for its preconditions: they
// are part of its behaviour, so a renamed variable must not change them.
#include <gtest/gtest.h>

#include <memory>

#include "Node/NodeAgent.h"
#include "Node/module/NodeClassDataModule.h"
#include "testsupport/PreconditionText.h"
#include "util/AssertionErrorException.h"

namespace {

TEST(NodePreconditionTextsTest, theClassDataModuleNeedsAFileUploadModule) {
    std::unique_ptr<Node::NodeAgent> agent(
        new Node::NodeAgent("loglevelcon=none", "/opt/x/libkestrovanode_48.node", nullptr));
    Node::module::NodeClassDataModule module;
    EXPECT_EQ("fileUploader != NULL", testsupport::preconditionText<util::AssertionErrorException>(
                                          [&] { module.initWithFileUpload(*agent, nullptr); }));
}

}  // namespace
