// The attributes of patterns and the rules built on them: single patterns,
// application detection patterns, URI rules, address ranges, captured
// headers, browser conditions, user-agent rules, mobile naming rules and the
// page-specific injection rules. Each is one layout of AttributeCodecs.h; the
// layouts differ in the order of a pattern's fields.
#pragma once

#include "technology/ws/config/AttributeCodecs.h"
#include "technology/ws/config/ListAttribute.h"
#include "technology/ws/config/ValueAttribute.h"

namespace technology {
namespace ws {
namespace config {

using StringPatternAttribute = ValueAttribute<StringPatternCodec>;
using StringPatternListAttribute = ListAttribute<StringPatternExCodec>;
using UrlPatternListAttribute = ListAttribute<UriRuleCodec>;
using IpRangeListAttribute = ListAttribute<IpRangeCodec>;
using HeaderListAttribute = ListAttribute<HeaderCodec>;
using BrowserMatcherListAttribute = ListAttribute<BrowserMatcherCodec>;
using UserAgentRuleListAttribute = ListAttribute<UserAgentRuleCodec>;
using MobileNamingRuleListAttribute = ListAttribute<MobileNamingRuleCodec>;
using SpecificInjectionSettingsAttribute = ValueAttribute<InjectionRulesCodec>;

}  // namespace config
}  // namespace ws
}  // namespace technology
