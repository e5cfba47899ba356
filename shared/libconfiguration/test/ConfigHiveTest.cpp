#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigTreeSupport.h"
#include "agent/config/ConfigException.h"
#include "agent/config/structured/ConfigHub.h"
#include "agent/config/structured/ConfigPath.h"
#include "testsupport/RecordingLog.h"
#include "util/AssertionErrorException.h"

using testsupport::RecordingLog;

using agent::config::ConfigException;
using namespace agent::config::structured;

namespace {

class FunctionProvider : public ConfigProvider {
public:
    FunctionProvider(std::string name, std::function<void(ConfigMapper&, const ConfigNodeReference&)> body)
        : name_(std::move(name)), body_(std::move(body)) {}
    void mapConfig(ConfigMapper& mapper, const ConfigNodeReference& source) override { body_(mapper, source); }
    std::string getName() const override { return name_; }

private:
    std::string name_;
    std::function<void(ConfigMapper&, const ConfigNodeReference&)> body_;
};

class FunctionListener : public ConfigListener {
public:
    FunctionListener(std::string name, std::function<void(const ConfigNodeReference&)> body)
        : name_(std::move(name)), body_(std::move(body)) {}
    void configChanged(const ConfigNodeReference& configuration) override { body_(configuration); }
    std::string getName() const override { return name_; }

private:
    std::string name_;
    std::function<void(const ConfigNodeReference&)> body_;
};

const char* const METHODS = "booleanMap/subpathsender.preemptMethods";
const char* const STRINGS = "booleanMap/subpathsender.preemptStrings";

}  // namespace

TEST(ConfigHiveTest, providersMapTheDocumentAndListenersReadTheResult) {
    RecordingLog log;
    ConfigHub hub(&log);
    ConfigHive& hive = hub.resolveHive(1);
    std::vector<std::string> calls;
    FunctionProvider provider("PreemptiveResolutionHandler", [&](ConfigMapper& mapper, const ConfigNodeReference&) {
        calls.push_back("map");
        mapper.mapBoolWithDefault(METHODS, METHODS, false);
        mapper.mapBoolWithDefault(STRINGS, STRINGS, false);
    });
    bool methods = false, strings = true;
    FunctionListener listener("PreemptiveResolutionHandler", [&](const ConfigNodeReference& configuration) {
        calls.push_back("changed");
        methods = configuration.getBool(METHODS);
        strings = configuration.getBool(STRINGS);
    });
    hive.registerProvider(&provider);
    hive.registerListener(&listener);

    hive.updateFromJson(R"({"booleanMap":{"subpathsender.preemptMethods":true}})");
    EXPECT_TRUE(methods);
    EXPECT_FALSE(strings);
    ConfigNodePtr booleanMap = ConfigNode::find(hive.resolveNodeHandle(1), ConfigPath("booleanMap"));
    EXPECT_EQ((std::vector<std::string>{"subpathsender.preemptMethods", "subpathsender.preemptStrings"}),
              childNames(booleanMap));
    EXPECT_TRUE(booleanMap->getChild("subpathsender.preemptMethods")->getValueBool());
    EXPECT_FALSE(booleanMap->getChild("subpathsender.preemptStrings")->getValueBool());

    // Malformed or empty documents give every mapped value its default.
    for (const char* text : {"", "{\"booleanMap\":", "not json"}) {
        methods = true;
        hive.updateFromJson(text);
        EXPECT_FALSE(methods) << text;
        EXPECT_FALSE(hive.getBoolAt(1, METHODS)) << text;
    }
    EXPECT_EQ(8u, calls.size());
    EXPECT_TRUE(log.empty()) << log.joined();

    EXPECT_TRUE(hive.unregisterListener(&listener));
    EXPECT_TRUE(hive.unregisterProvider(&provider));
    EXPECT_FALSE(hive.unregisterProvider(&provider));
}

TEST(ConfigHiveTest, mappingConvertsLikeJsonNodesAndKeepsTheFirstValueOfATarget) {
    ConfigHive hive(nullptr);
    std::vector<std::string> results;
    FunctionProvider provider("p", [&](ConfigMapper& mapper, const ConfigNodeReference&) {
        results.push_back(mapper.mapBoolWithDefault("b/s", "s", false) ? "true" : "false");
        results.push_back(mapper.mapBoolWithDefault("b/one", "one", true) ? "true" : "false");
        results.push_back(std::to_string(mapper.mapNumberWithDefault("n", "numtext", 5)));
        results.push_back(std::to_string(mapper.mapNumberWithDefault("n", "missing", 9)));
        results.push_back(mapper.mapStringWithDefault("t", "missing", "dflt"));
    });
    hive.registerProvider(&provider);
    hive.updateFromJson(R"({"s":"true","one":1,"numtext":"12abc"})");
    EXPECT_EQ((std::vector<std::string>{"true", "false", "12", "9", "dflt"}), results);
    ConfigNodePtr config = hive.resolveNodeHandle(1);
    EXPECT_EQ(12, ConfigNode::find(config, ConfigPath("n"))->getValueNumber());
    EXPECT_EQ("dflt", ConfigNode::find(config, ConfigPath("t"))->getValueString());
}

TEST(ConfigHiveTest, subtreesAreGraftedFromTheSourceAndThePreviousConfiguration) {
    ConfigHive hive(nullptr);
    int round = 0;
    FunctionProvider provider("p", [&](ConfigMapper& mapper, const ConfigNodeReference& source) {
        if (round == 0) {
            mapper.setComplex("copied", ConfigNodeReference{source.owner, source.handle, "tree"});
        } else {
            mapper.setComplex("kept", ConfigNodeReference{&hive, ConfigHive::CURRENT_CONFIG, "copied"});
            ConfigHive other(nullptr);
            mapper.setComplex("x", ConfigNodeReference{&other, ConfigHive::CURRENT_SOURCE, ""});
        }
    });
    hive.registerProvider(&provider);
    hive.updateFromJson(R"({"tree":{"leaf":"v"}})");
    EXPECT_EQ("v", ConfigNode::find(hive.resolveNodeHandle(1), ConfigPath("copied/leaf"))->getValueString());
    round = 1;
    hive.updateFromJson("{}");
    EXPECT_EQ("v", ConfigNode::find(hive.resolveNodeHandle(1), ConfigPath("kept/leaf"))->getValueString());
    EXPECT_FALSE(hive.resolveNodeHandle(1)->hasChild("x"));
}

TEST(ConfigHiveTest, aFailingProviderOrListenerIsLoggedOnceAndTheOthersRun) {
    RecordingLog log;
    ConfigHive hive(&log);
    std::vector<std::string> calls;
    FunctionProvider throwing("Thrower", [&](ConfigMapper& mapper, const ConfigNodeReference&) {
        mapper.mapNumberWithDefault("partial", "partial", 1);
        throw std::runtime_error("broken provider");
    });
    FunctionProvider unknown("Odd", [&](ConfigMapper&, const ConfigNodeReference&) { throw 42; });
    FunctionProvider good("Good", [&](ConfigMapper& mapper, const ConfigNodeReference&) {
        calls.push_back("good");
        mapper.mapNumberWithDefault("n", "n", 3);
    });
    FunctionListener failingListener("Ear", [&](const ConfigNodeReference&) { throw std::logic_error("deaf"); });
    FunctionListener listener("Eye", [&](const ConfigNodeReference&) { calls.push_back("eye"); });
    hive.registerProvider(&throwing);
    hive.registerProvider(&unknown);
    hive.registerProvider(&good);
    hive.registerListener(&failingListener);
    hive.registerListener(&listener);
    hive.updateFromJson("{}");
    EXPECT_EQ((std::vector<std::string>{"good", "eye"}), calls);
    EXPECT_EQ((std::vector<std::string>{"4:Config Provider 'Thrower' signaled: broken provider",
                                        "5:Config Provider 'Odd' threw unknown exception",
                                        "4:Config Listener 'Ear' signaled: deaf"}),
              log.lines());
    // What the failing provider mapped before it threw stays.
    EXPECT_EQ(1, ConfigNode::find(hive.resolveNodeHandle(1), ConfigPath("partial"))->getValueNumber());
}

TEST(ConfigHiveTest, registrationKeepsDuplicatesAndRemovesTheFirst) {
    ConfigHive hive(nullptr);
    int count = 0;
    FunctionProvider provider("p", [&](ConfigMapper&, const ConfigNodeReference&) { ++count; });
    hive.registerProvider(&provider);
    hive.registerProvider(&provider);
    hive.updateFromJson("{}");
    EXPECT_EQ(2, count);
    EXPECT_TRUE(hive.unregisterProvider(&provider));
    hive.updateFromJson("{}");
    EXPECT_EQ(3, count);
    try {
        hive.registerProvider(nullptr);
        FAIL();
    } catch (const util::AssertionErrorException& e) {
        EXPECT_EQ("provider is NULL provider != nullptr", e.getMessage());
    }
    try {
        hive.unregisterListener(nullptr);
        FAIL();
    } catch (const util::AssertionErrorException& e) {
        EXPECT_EQ("listener is NULL listener != nullptr", e.getMessage());
    }
}

TEST(ConfigHiveTest, stateChecksOutsideTheMappingPhase) {
    ConfigHive hive(nullptr);
    auto assertionOf = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const util::AssertionErrorException& e) {
            return e.getMessage();
        } catch (const ConfigException& e) {
            return std::string("config: ") + e.what();
        }
        return "<none>";
    };
    EXPECT_EQ("No current config available currentConfig != nullptr", assertionOf([&] { hive.resolveNodeHandle(1); }));
    EXPECT_EQ("Not in mapping phhase currentSource != nullptr", assertionOf([&] { hive.resolveNodeHandle(2); }));
    EXPECT_EQ("config: invalid node handle", assertionOf([&] { hive.resolveNodeHandle(3); }));
    EXPECT_EQ("Not in mapping phase newConfig != nullptr",
              assertionOf([&] { hive.mapBoolWithDefault("a", "a", true); }));
    EXPECT_EQ("Not in mapping phase newConfig != nullptr", assertionOf([&] { hive.setRaw("a", makeContainerNode()); }));

    // An update without providers publishes an empty container and still tells listeners.
    int told = 0;
    FunctionListener listener("l", [&](const ConfigNodeReference&) { ++told; });
    hive.registerListener(&listener);
    hive.updateFromJson(R"({"a":1})");
    EXPECT_EQ(1, told);
    EXPECT_EQ(0u, hive.resolveNodeHandle(1)->getChildCount());
    EXPECT_EQ("config: Config path not found: a", assertionOf([&] { hive.getBoolAt(1, "a"); }));
    EXPECT_EQ("config: owner mismatch", assertionOf([&] {
                  ConfigHive other(nullptr);
                  hive.setComplex("a", ConfigNodeReference{&other, 1, ""});
              }));
}

TEST(ConfigHiveTest, referencesJoinTheirPathAndKey) {
    ConfigHive hive(nullptr);
    FunctionProvider provider("p", [&](ConfigMapper& mapper, const ConfigNodeReference&) {
        mapper.setRaw("a/b", makeValueNode(true));
        mapper.setRaw("b", makeValueNode(true));
    });
    hive.registerProvider(&provider);
    hive.updateFromJson("");
    EXPECT_TRUE((ConfigNodeReference{&hive, 1, "a/"}.getBool("/b")));
    EXPECT_TRUE((ConfigNodeReference{&hive, 1, ""}.getBool("b")));
    EXPECT_TRUE((ConfigNodeReference{&hive, 1, "a"}.getBool("b")));
}

TEST(ConfigHiveTest, hubHandsOutItsTwoHives) {
    ConfigHub hub(nullptr);
    ConfigHive* first = &hub.resolveHive(1);
    ConfigHive* second = &hub.resolveHive(2);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, &hub.resolveHive(1));
    EXPECT_EQ(second, &hub.resolveHive(2));
    for (int handle : {0, 3}) {
        try {
            hub.resolveHive(handle);
            FAIL();
        } catch (const ConfigException& e) {
            EXPECT_STREQ("invalid config handle", e.what());
        }
    }
}
