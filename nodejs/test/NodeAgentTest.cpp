// The Node agent's helpers for JavaScript methods and the agent's own scripts:
// method keys (MD5 of the names, big-endian), the method descriptor, and the
// recognition of the agent's JavaScript below its root path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Node/NodeAgent.h"
#include "Node/NodeMethodDescriptor.h"

namespace {

TEST(NodeMethodKeyTest, isTheBigEndianHeadOfTheDigestOfTheNamesGivenInOrder) {
    struct Case {
        const char* className;
        const char* methodName;
        const char* fileName;
        std::uint64_t key;
    };
    const Case cases[] = {
        {"", "", "", 0xd41d8cd98f00b204ull},     // MD5 of no input
        {"a", "b", "c", 0x900150983cd24fb0ull},  // MD5 of "abc"
        {"", "abc", "", 0x900150983cd24fb0ull},  // empty names add nothing
        {"c", "b", "a", 0x3944b025c9ca7eecull},  // order matters: MD5 of "cba"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.className) + "|" + c.methodName + "|" + c.fileName);
        EXPECT_EQ(c.key, Node::computeMethodKey(c.className, c.methodName, c.fileName));
    }
}

TEST(NodeMethodDescriptorTest, describesAParameterlessFunctionInUtf8) {
    const Node::NodeMethodDescriptor descriptor(42, "Klass", "", "/app/x.js");
    EXPECT_EQ(42u, descriptor.getMethodId());
    EXPECT_EQ("Klass", descriptor.getClassName().text());
    EXPECT_EQ("", descriptor.getMethodName().text());
    EXPECT_EQ(1209, descriptor.getMethodName().ccsid());
    EXPECT_EQ(1209, descriptor.getFileName().ccsid());
    EXPECT_EQ(0, descriptor.getReturnType().ccsid());
    EXPECT_TRUE(descriptor.hasNoReturnValue());
    EXPECT_TRUE(descriptor.hasNoParameters());
    EXPECT_FALSE(descriptor.isAgentMethod());
    std::vector<util::EncodedString> types(2);
    descriptor.getParameterTypes(types);
    EXPECT_TRUE(types.empty());
}

TEST(NodeAgentScriptPathTest, recognisesTheAgentsScriptsBelowItsRootOnly) {
    EXPECT_FALSE(Node::isAgentScriptPath("/a/agent/lib/x.js"));  // no Node agent
    std::unique_ptr<Node::NodeAgent> agent(
        new Node::NodeAgent("loglevelcon=none", "/opt/x/libkestrovanode_48.node", nullptr));
    agent->setManagedAgentRootPath("/a/agent/");
    const struct {
        const char* path;
        bool agentScript;
    } cases[] = {
        {"/a/agent/lib/x.js", true},
        {"/a/agent/node_modules/y/z.js", false},
        {"/a/agent/node_modulesx.js", true},
        {"/a/agent/", false},
        {"/a/agent", false},
        {"/b/x.js", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        EXPECT_EQ(c.agentScript, Node::isAgentScriptPath(c.path));
    }
}

}  // namespace
