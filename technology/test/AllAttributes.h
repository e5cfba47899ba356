// One attribute of every class in one collection, with a nested collection
// registered inline and a list of them: the shared fixture of the encoding
// tests and the buffer fuzz target.
#pragma once

#include "agent/configuration/SessionStateFormat.h"
#include "technology/ws/config/ApplicationConfigurationListAttribute.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "technology/ws/config/SmartDebugLoggingListAttribute.h"
#include "util/Log.h"

namespace testsupport {

using namespace technology::ws::config;

// The smallest useful collection, with one text and one number. Everything uses it both as a
// direct member and as the element type of a list.
class Inner : public AttributeCollection {
public:
    // Registration passes the addresses of the object's own members, so they must live as long as
    // the collection does. The constructor body runs after all members are built, which makes the
    // addresses valid here.
    Inner() {
        addAttribute(&name);
        addAttribute(&count);
    }
    StringAttribute name;
    IntAttribute count;
};

class Everything : public AttributeCollection {
public:
    Everything() {
        // Registered in another order than declared: the registration order is the format.
        addAttribute(&inner);
        // From here on the order follows the declarations. Only inner is moved, from near the end
        // to the front, so code that went by declaration order would give a different result.
        addAttribute(&int32);
        addAttribute(&int64);
        addAttribute(&flag);
        addAttribute(&codePage);
        addAttribute(&injectionKind);
        addAttribute(&logLevel);
        addAttribute(&sessionStateFormat);
        addAttribute(&pair);
        addAttribute(&optional);
        addAttribute(&text);
        addAttribute(&texts);
        addAttribute(&numbers);
        addAttribute(&textMap);
        addAttribute(&pattern);
        addAttribute(&applicationPatterns);
        addAttribute(&uriRules);
        addAttribute(&ipRanges);
        addAttribute(&headers);
        addAttribute(&browserMatchers);
        addAttribute(&userAgentRules);
        addAttribute(&mobileNamingRules);
        addAttribute(&injectionRules);
        addAttribute(&percentage);
        addAttribute(&throttle);
        addAttribute(&debugSettings);
        addAttribute(&smartDebugLoggingRules);
        addAttribute(&jsAgents);
        // A new attribute needs both a member and a registration here. Inserting it anywhere but
        // at the end shifts the position of those after it.
        addAttribute(&inners);
    }

    IntAttribute int32;
    LongAttribute int64;
    BoolAttribute flag;
    // An enum attribute over a bare integer type; the three below use real enumerations, so both
    // kinds of template argument are covered.
    EnumAttribute<unsigned short> codePage;
    EnumAttribute<uem::InjectionBehavior::Kind> injectionKind;
    EnumAttribute<util::Log::eLogLevel> logLevel;
    EnumAttribute<agent::configuration::SessionStateFormat::Enum> sessionStateFormat;
    IntPairAttribute pair;
    OptionalBoolAttribute optional;
    StringAttribute text;
    StringListAttribute texts;
    IntListAttribute numbers;
    StringStringMapAttribute textMap;
    StringPatternAttribute pattern;
    StringPatternListAttribute applicationPatterns;
    UrlPatternListAttribute uriRules;
    IpRangeListAttribute ipRanges;
    HeaderListAttribute headers;
    BrowserMatcherListAttribute browserMatchers;
    UserAgentRuleListAttribute userAgentRules;
    MobileNamingRuleListAttribute mobileNamingRules;
    SpecificInjectionSettingsAttribute injectionRules;
    PercentageAttribute percentage;
    MultiThrottleAttribute throttle;
    UEMDebugSettingsAttribute debugSettings;
    SmartDebugLoggingListAttribute smartDebugLoggingRules;
    JsAgentFeatureMapAttribute jsAgents;
    // Declared late but registered first.
    Inner inner;
    // Its elements are whole Inner collections, each with its own registration of name and count.
    ApplicationConfigurationListAttribute<Inner> inners;
};

}  // namespace testsupport
