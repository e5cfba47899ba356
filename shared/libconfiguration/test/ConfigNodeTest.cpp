/*
 * Exercises configuration trees in three forms: containers built in code, typed value nodes, and
 * nodes that read from a JSON text. Paths are split into segments, and insertion and search then
 * walk the tree one segment at a time, so the path checks come first and the later tests rely on
 * them. Code-built values are strict about their type, while JSON nodes convert leniently.
 * Failures surface as ConfigException, std::out_of_range or boost::bad_any_cast depending on the
 * kind of node, and the tests pin down which one.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "ConfigTreeSupport.h"
#include "agent/config/ConfigException.h"
#include "agent/config/structured/ConfigNode.h"
#include "agent/config/structured/ConfigPath.h"

using agent::config::ConfigException;
using namespace agent::config::structured;

namespace {

std::string configErrorOf(void (*call)()) {
    try {
        call();
    } catch (const ConfigException& e) {
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST(ConfigNodeTest, pathTextsSplitIntoSegments) {
    struct Case {
        const char* text;
        std::vector<std::string> segments;
    } cases[] = {{"", {}},
                 {"/", {}},
                 {"///", {}},
                 {"a/b", {"a", "b"}},
                 {"/a/b", {"a", "b"}},
                 {"a//b/", {"a", "b"}},
                 {" a", {" a"}},
                 {"booleanMap/subpathsender.preemptMethods", {"booleanMap", "subpathsender.preemptMethods"}}};
    for (const Case& c : cases) {
        // Empty pieces between slashes are dropped, so "a//b/" yields a and b, but blanks and dots
        // belong to the segment. The text itself is kept exactly as given.
        ConfigPath path(c.text);
        EXPECT_EQ(c.segments, path.getSegments()) << c.text;
        EXPECT_EQ(c.text, path.getText());
    }
    ConfigPath parent = ConfigPath("a/b/c").getParent();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), parent.getSegments());
    // The parent is made from segments alone: "a/b/c" leaves a and b, and no text is put together
    // for it.
    EXPECT_EQ("", parent.getText());
    EXPECT_EQ("no parent path", configErrorOf([] { ConfigPath("/").getParent(); }));
}

TEST(ConfigNodeTest, containerTreesAreBuiltAndSearchedByPath) {
    ConfigNodePtr root = makeContainerNode();
    // The containers a and b do not exist yet; the insertion creates them on the way to c.
    insertNumber(root, ConfigPath("a/b/c"), 7);
    insertBool(root, ConfigPath("a/z"), true);
    insertString(root, ConfigPath("a/m"), "text");
    EXPECT_EQ(7, ConfigNode::find(root, ConfigPath("a/b/c"))->getValueNumber());
    // A path without segments takes no step, so the search ends at the node it started from.
    EXPECT_EQ(root, ConfigNode::find(root, ConfigPath("")));
    // Children are listed in insertion order.
    EXPECT_EQ((std::vector<std::string>{"b", "z", "m"}), childNames(ConfigNode::find(root, ConfigPath("a"))));

    // The first insertion under a name wins, silently.
    insertNumber(root, ConfigPath("a/b/c"), 8);
    EXPECT_EQ(7, ConfigNode::find(root, ConfigPath("a/b/c"))->getValueNumber());

    ConfigNodePtr out;
    EXPECT_FALSE(tryFind(root, ConfigPath("a/q"), out));
    // z holds a value, and looking below a value is an ordinary miss for tryFind, not an
    // exception.
    EXPECT_FALSE(tryFind(root, ConfigPath("a/z/deeper"), out));
    // With no segment to follow, even a null start counts as found, and the result is that null
    // pointer.
    EXPECT_TRUE(tryFind(nullptr, ConfigPath(""), out));
    EXPECT_EQ(nullptr, out);
    try {
        // The message quotes the path's original text, so the leading slash must show up in it.
        ConfigNode::find(root, ConfigPath("/a/q"));
        FAIL();
    } catch (const ConfigException& e) {
        EXPECT_STREQ("Config path not found: /a/q", e.what());
    }
}

TEST(ConfigNodeTest, writingBelowAValueFailsWithoutChangingTheTree) {
    ConfigNodePtr root = makeContainerNode();
    insertNumber(root, ConfigPath("x"), 1);
    try {
        insertNumber(root, ConfigPath("x/y"), 2);
        FAIL();
    } catch (const ConfigException& e) {
        EXPECT_STREQ("Config node not found: y", e.what());
    }
    try {
        // The error names y, not the last segment z, because the walk already stops where y would
        // have to be created below the value x.
        insertNumber(root, ConfigPath("x/y/z"), 2);
        FAIL();
    } catch (const ConfigException& e) {
        EXPECT_STREQ("Config node not found: y", e.what());
    }
    // Only x may be left below the root; a failed insertion leaves no half-built branch behind.
    EXPECT_EQ(1u, root->getChildCount());
    EXPECT_EQ("no parent path", configErrorOf([] { insertNumber(makeContainerNode(), ConfigPath(""), 1); }));
    EXPECT_EQ("Config node not found: n", configErrorOf([] { ConfigNode::insert(nullptr, "n", makeContainerNode()); }));
}

TEST(ConfigNodeTest, nodesRefuseWhatTheirKindDoesNotHave) {
    ConfigNodePtr container = makeContainerNode();
    ConfigNodePtr number = makeValueNode(apr_int64_t(5));
    // A container reports an unknown name with std::out_of_range, whereas a value node, which can
    // have no children, answers with a ConfigException.
    EXPECT_THROW(container->getChild("missing"), std::out_of_range);
    EXPECT_EQ("no such value", configErrorOf([] { makeContainerNode()->getValueBool(); }));
    EXPECT_EQ("no such child", configErrorOf([] { makeValueNode(true)->getChild("a"); }));
    EXPECT_EQ("no such child", configErrorOf([] { makeValueNode(true)->getChildName(0); }));
    EXPECT_FALSE(number->hasChild("a"));
    EXPECT_EQ(0u, number->getChildCount());
    // No conversion between the three value types.
    EXPECT_THROW(number->getValueString(), boost::bad_any_cast);
    EXPECT_THROW(makeValueNode("5")->getValueNumber(), boost::bad_any_cast);
    EXPECT_EQ("5", makeValueNode("5")->getValueString());
    EXPECT_TRUE(makeValueNode(true)->getValueBool());
}

TEST(ConfigNodeTest, jsonNodesReadLeniently) {
    ConfigNodePtr root = makeJsonNode(
        R"({"z":1,"a":{"n":42,"s":"42","t":"true","T":"TRUE","b":false,"f":2.9,"neg":-2.9},"arr":[10,20,30]})");
    EXPECT_EQ((std::vector<std::string>{"a", "arr", "z"}), childNames(root));  // member-name order
    ConfigNodePtr a = ConfigNode::find(root, ConfigPath("a"));
    EXPECT_TRUE(a->isComposite());
    // Conversion works in one direction only: the string "42" reads as the number 42, but the
    // number 42 reads as an empty string. Fractions are cut toward zero, so -2.9 becomes -2.
    EXPECT_EQ("", a->getChild("n")->getValueString());
    EXPECT_EQ(42, a->getChild("s")->getValueNumber());
    EXPECT_EQ(2, a->getChild("f")->getValueNumber());
    EXPECT_EQ(-2, a->getChild("neg")->getValueNumber());
    EXPECT_TRUE(a->getChild("t")->getValueBool());
    EXPECT_FALSE(a->getChild("T")->getValueBool());
    EXPECT_FALSE(a->getChild("n")->getValueBool());
    EXPECT_FALSE(a->getChild("b")->getValueBool());
    EXPECT_THROW(a->getChild("none"), std::out_of_range);
    EXPECT_EQ("no such child", configErrorOf([] { makeJsonNode("3")->getChild("x"); }));

    ConfigNodePtr array = root->getChild("arr");
    struct Case {
        const char* name;
        bool present;
        apr_int64_t value;
    } cases[] = {{"1", true, 20}, {" 1", true, 20}, {"abc", true, 10}, {"3", false, 0}, {"-1", false, 0}};
    // An array takes the child's name as an index and reads it leniently: " 1" is 1, and "abc"
    // counts as 0 and yields 10. The indexes 3 and -1 lie outside the three elements.
    for (const Case& c : cases) {
        EXPECT_EQ(c.present, array->hasChild(c.name)) << c.name;
        if (c.present) {
            EXPECT_EQ(c.value, array->getChild(c.name)->getValueNumber()) << c.name;
        }
    }
    EXPECT_THROW(array->getChild("3"), std::out_of_range);
    // The name is just the index written as text; it is not checked against the array's three
    // elements.
    EXPECT_EQ("7", array->getChildName(7));
    EXPECT_EQ(20, ConfigNode::find(root, ConfigPath("arr/1"))->getValueNumber());
}

TEST(ConfigNodeTest, unparsableJsonGivesANodeWithoutChildren) {
    for (const char* text : {"", "{", "{} x", "[1,]", "nul"}) {
        ConfigNodePtr node = makeJsonNode(text);
        EXPECT_EQ(0u, node->getChildCount()) << text;
        EXPECT_FALSE(node->hasChild("a")) << text;
        ConfigNodePtr out;
        EXPECT_FALSE(tryFind(node, ConfigPath("a"), out)) << text;
    }
    // White space around the document is accepted, and a member whose value is null still counts
    // as a child.
    EXPECT_EQ(1u, makeJsonNode(" {\"a\":null}\n")->getChildCount());
}

TEST(ConfigNodeTest, jsonChildrenKeepTheirDocumentAlive) {
    ConfigNodePtr leaf;
    {
        ConfigNodePtr root = makeJsonNode(R"({"a":{"b":"kept"}})");
        // The root pointer goes away at the end of this block, so the leaf has to keep the parsed
        // document alive on its own.
        leaf = ConfigNode::find(root, ConfigPath("a/b"));
    }
    EXPECT_EQ("kept", leaf->getValueString());
}
