#include "uem/InjectionRules.h"

namespace uem {

InjectionBehavior findInjectionBehavior(const InjectionRules& rules, const std::string& text) {
    for (const InjectionRule& rule : rules.getRules()) {
        if (rule.matcher.matches(text)) return rule.behavior;
    }
    return InjectionBehavior(InjectionBehavior::AUTO, std::string());
}

}  // namespace uem
