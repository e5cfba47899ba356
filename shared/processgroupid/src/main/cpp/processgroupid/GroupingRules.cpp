// The two rule languages of the agent process configuration: grouping rules
// that rewrite or extend the group and node with text cut out of a value, and
// injection rules that decide with a numbered verdict. Texts are split at
// single characters and never trimmed: blanks belong to the parts.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "processgroupid/CalculationContext.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

// Room for a looked-up value and for a text cut out of it. Buffers of this size are taken from the
// heap here, not from the stack.
const size_t RULE_VALUE_SIZE = PGIUTIL_PATH_SIZE;
const int MAX_PARTS = 8;

// Splits text in place at separator into at most MAX_PARTS parts (the last
// keeps the rest); returns the number of parts.
int splitInPlace(char* text, char separator, char** parts) {
    // There is always at least one part, even for an empty text. Adjacent separators give empty
    // parts, so "a,,b" has three; callers rely on this to leave optional fields blank.
    int count = 0;
    parts[count++] = text;
    for (char* p = text; *p != '\0' && count < MAX_PARTS; ++p) {
        if (*p != separator) continue;
        *p = '\0';
        parts[count++] = p + 1;
    }
    return count;
}

// Calls handle with each rule of a ";"-separated list until it returns true.
template <typename Handler>
void forEachRule(const char* rules, Handler handle) {
    // Works on a copy because the handlers write NULs into the rule they are given. Without memory
    // no rule is handled.
    char* copy = strdup(rules);
    if (copy == nullptr) return;
    char* next = copy;
    while (next != nullptr) {
        char* rule = next;
        char* end = std::strchr(rule, ';');
        if (end != nullptr) *end = '\0';
        // The next rule is fixed before the handler runs, since the handler cuts the current one
        // apart. An empty rule, as after a trailing ";", is passed on too, so handlers must cope
        // with it.
        next = end != nullptr ? end + 1 : nullptr;
        if (handle(rule)) break;
    }
    std::free(copy);
}

// The position of a name is its Condition value, so this list, the enum and CONDITION_COUNT have
// to change together.
const char* const CONDITION_NAMES[] = {"UNKNOWN",  "STARTS",       "NOT_STARTS", "ENDS",       "NOT_ENDS",
                                       "CONTAINS", "NOT_CONTAINS", "EQUALS",     "NOT_EQUALS", "ALL"};
enum Condition { UNKNOWN, STARTS, NOT_STARTS, ENDS, NOT_ENDS, CONTAINS, NOT_CONTAINS, EQUALS, NOT_EQUALS, ALL };
const int CONDITION_COUNT = 10;

int findCondition(const char* name) {
    for (int i = 0; i < CONDITION_COUNT; ++i) {
        if (strcasecmp(name, CONDITION_NAMES[i]) == 0) return i;
    }
    return -1;
}

// A rule's group-type field: a rule for another type does not apply.
bool typeApplies(const ProcessGroupIdContext* context, const char* typeName) {
    // Compares with the type held in the result at this moment, so the type must be set before
    // rules are evaluated.
    return processgroupid_findProcessGroupType(typeName) == context->result->processGroupType;
}

// Compares whole elements without trimming: "A,split" contains "SPLIT", but "A, split" does not,
// because its second element starts with a blank.
bool listContainsIgnoreCase(const char* list, const char* word) {
    bool found = false;
    size_t length = std::strlen(word);
    for (const char* p = list; p != nullptr && !found;) {
        const char* comma = std::strchr(p, ',');
        size_t partLength = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        found = partLength == length && strncasecmp(p, word, length) == 0;
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return found;
}

}  // namespace

// The start of the name selects the source: "ENV_VAR HOME" reads the examined process's
// environment, "PROPERTY x" asks the context's property lookup, and anything else must be the name
// of an item key. The blank belongs to the prefix, which is why 8 and 9 characters are skipped.
bool processgroupid_lookupRuleValue(const ProcessGroupIdContext* context, const char* name, char* output, size_t size) {
    if (name == nullptr || output == nullptr || size == 0) return false;
    const char* value = nullptr;
    if (std::strncmp(name, "ENV_VAR ", 8) == 0) {
        value = pgiutil_getEnvValue(context->input->environment, name + 8);
    } else if (std::strncmp(name, "PROPERTY ", 9) == 0) {
        if (context->propertyLookup == nullptr) return false;
        // The property lookup fills output itself, so its answer is returned without the copy
        // below.
        return context->propertyLookup(context, name + 9, output, size);
    } else {
        int32_t key = processgroupid_findItemKey(name);
        // A negative key means that no item has this name; the value then stays NULL and the
        // lookup fails.
        if (key >= 0) value = processgroupid_findItemValue(context, static_cast<uint32_t>(key));
    }
    if (value == nullptr) return false;
    pgiutil_copyString(output, value, size);
    return true;
}

// A condition reads "operator,source,operand". "STARTS,ENV_VAR HOME,/opt" holds for a HOME of
// "/opt/app". Operators and values are compared without regard to case.
bool processgroupid_evaluateRuleCondition(const ProcessGroupIdContext* context, const char* condition) {
    if (condition == nullptr) return false;
    char* copy = strdup(condition);
    if (copy == nullptr) return false;
    char* parts[MAX_PARTS];
    int count = splitInPlace(copy, ',', parts);
    bool holds = false;
    if (count < 3) {
        // ALL needs its three parts as well, though it ignores the last two: "ALL,," holds, a bare
        // "ALL" is refused.
        processgroupid_log(PGI_LOG_WARNING, "invalid rule condition \"%s\"", condition);
    } else if (strcasecmp(parts[0], "ALL") == 0) {
        holds = true;
    } else {
        char* value = static_cast<char*>(std::malloc(RULE_VALUE_SIZE));
        // A value that cannot be found makes the condition false whatever the operator, so
        // NOT_EQUALS on an unset variable does not hold either.
        bool found = value != nullptr && processgroupid_lookupRuleValue(context, parts[1], value, RULE_VALUE_SIZE);
        if (found) {
            const char* operand = parts[2];
            switch (findCondition(parts[0])) {
                case STARTS:
                    holds = pgiutil_startsWithIgnoreCase(value, operand);
                    break;
                case NOT_STARTS:
                    holds = !pgiutil_startsWithIgnoreCase(value, operand);
                    break;
                case ENDS:
                    holds = pgiutil_endsWithIgnoreCase(value, operand);
                    break;
                case NOT_ENDS:
                    holds = !pgiutil_endsWithIgnoreCase(value, operand);
                    break;
                case CONTAINS:
                    holds = pgiutil_findIgnoreCase(value, operand) != nullptr;
                    break;
                case NOT_CONTAINS:
                    holds = pgiutil_findIgnoreCase(value, operand) == nullptr;
                    break;
                case EQUALS:
                    holds = strcasecmp(value, operand) == 0;
                    break;
                case NOT_EQUALS:
                    holds = strcasecmp(value, operand) != 0;
                    break;
                // A listed name that never holds; unlike a name outside the list it causes no
                // warning.
                case UNKNOWN:
                    break;
                default:
                    processgroupid_log(PGI_LOG_WARNING, "unknown rule condition \"%s\"", parts[0]);
                    break;
            }
        }
        std::free(value);
    }
    std::free(copy);
    return holds;
}

// A statement reads "substring,source,start,end,flag". With APP set to "/srv/shop/bin",
// "substring,ENV_VAR APP,/srv/,/,false" gives "shop". A true result means that output was written,
// possibly with an empty text.
bool processgroupid_evaluateRuleStatement(const ProcessGroupIdContext* context, const char* statement, char* output,
                                          size_t size) {
    if (statement == nullptr || output == nullptr || size == 0) return false;
    char* copy = strdup(statement);
    if (copy == nullptr) return false;
    char* parts[MAX_PARTS];
    int count = splitInPlace(copy, ',', parts);
    bool given = false;
    // Starts as NULL so that the shared free at the end is valid on the paths that never allocate.
    char* value = nullptr;
    if (count < 5) {
        // incomplete: no result
    } else if (strcasecmp(parts[0], "substring") != 0) {
        processgroupid_log(PGI_LOG_WARNING, "unknown rule statement \"%s\"", parts[0]);
    } else if ((value = static_cast<char*>(std::malloc(RULE_VALUE_SIZE))) != nullptr &&
               processgroupid_lookupRuleValue(context, parts[1], value, RULE_VALUE_SIZE)) {
        const char* start = value;
        // An empty start marker takes the value from its beginning; otherwise the text begins
        // behind the marker's first occurrence, and a marker that is absent gives no result.
        if (parts[2][0] != '\0') {
            start = pgiutil_findIgnoreCase(value, parts[2]);
            if (start != nullptr) start += std::strlen(parts[2]);
        }
        const char* end = nullptr;
        // The end marker is searched only from start onwards, so the length cannot be negative. An
        // empty one takes the rest of the value, one that is absent gives no result.
        if (start != nullptr)
            end = parts[3][0] != '\0' ? pgiutil_findIgnoreCase(start, parts[3]) : start + std::strlen(start);
        if (start != nullptr && end != nullptr) {
            size_t length = static_cast<size_t>(end - start);
            // A text too long for output is cut to size - 1 characters and still counts as a
            // result.
            if (length >= size) length = size - 1;
            std::memcpy(output, start, length);
            output[length] = '\0';
            // Normalising can be done in place because it never lengthens the text; "app-1.2.3"
            // becomes "app-*".
            if (strcasecmp(parts[4], "true") == 0) processgroupid_removeIds(output);
            given = true;
        }
    }
    std::free(value);
    std::free(copy);
    return given;
}

// Fields are "condition:group statement:node statement:type:options", of which the first two are
// required. Rules are tried in order, and the first one that produces a group text ends the list.
void processgroupid_applyGroupIdRules(ProcessGroupIdContext* context, const char* rules) {
    if (rules == nullptr || rules[0] == '\0') return;
    // One allocation serves both texts, the group's in the first half and the node's in the
    // second, so a single free releases them.
    char* text = static_cast<char*>(std::malloc(2 * RULE_VALUE_SIZE));
    if (text == nullptr) return;
    char* nodeText = text + RULE_VALUE_SIZE;
    forEachRule(rules, [&](char* rule) {
        char* fields[MAX_PARTS];
        int count = splitInPlace(rule, ':', fields);
        if (count < 2) return false;
        bool typed = count >= 4 && fields[3][0] != '\0';
        if (typed && !typeApplies(context, fields[3])) return false;
        if (!processgroupid_evaluateRuleCondition(context, fields[0])) return false;
        // Nothing in the context has been changed up to here, so a rule that fails or cuts out an
        // empty text leaves no trace and the next one is tried.
        if (!processgroupid_evaluateRuleStatement(context, fields[1], text, RULE_VALUE_SIZE) || text[0] == '\0') {
            return false;
        }
        bool split = count >= 5 && listContainsIgnoreCase(fields[4], "SPLIT");
        ProcessGroupIdResult* result = context->result;
        // Without SPLIT the rule replaces the group. The earlier items and the name must be
        // dropped before the rule's own are added, or those would be dropped with them.
        if (!split) {
            processgroupid_ignoreGroupItems(context);
            result->groupName[0] = '\0';
        }
        processgroupid_addGroupIdItem(context, PGI_KEY_RULE_RESULT, text, false, false);
        processgroupid_appendGroupName(context, false, text);
        // The node statement is optional. When it gives no result the node stays as it was, and
        // the rule still counts as applied.
        if (count >= 3 && fields[2][0] != '\0' &&
            processgroupid_evaluateRuleStatement(context, fields[2], nodeText, RULE_VALUE_SIZE)) {
            if (!split) {
                processgroupid_ignoreNodeItems(context);
                result->nodeName[0] = '\0';
            }
            processgroupid_addNodeIdItem(context, PGI_KEY_RULE_RESULT, nodeText, false, false);
            processgroupid_appendNodeName(context, false, nodeText);
        }
        // A rule bound to a type also adds the type's number to the group items, so the same text
        // cut out under two types leaves different items.
        if (typed) {
            char dummy[30];
            std::snprintf(dummy, sizeof dummy, "groupType: %i", result->processGroupType);
            processgroupid_addGroupIdItem(context, PGI_KEY_DUMMY, dummy, false, false);
        }
        return true;
    });
    std::free(text);
}

// Fields are "id:type:verdict:condition". "17::EXCLUDE:ALL,," matches any type and gives matched
// true, include false and ruleId 17. When no rule decides, matched stays false.
InjectionRuleResult processgroupid_evaluateInjectionRules(const ProcessGroupIdContext* context, const char* rules) {
    InjectionRuleResult outcome{false, 0, false};
    if (rules == nullptr || rules[0] == '\0') return outcome;
    processgroupid_log(PGI_LOG_DEBUG, "checking rules \"%s\"", rules);
    forEachRule(rules, [&](char* rule) {
        // Keeps the full text for the log messages, as the split below cuts the rule apart. If
        // this copy fails, the walk ends without a match.
        char* whole = strdup(rule);
        if (whole == nullptr) return true;
        char* fields[MAX_PARTS];
        // The condition is the last field and keeps any further ":".
        int count = 1;
        fields[0] = rule;
        // Stops at four fields, where splitInPlace would go on to eight and cut an operand such as
        // "C:/app" at its colon.
        for (char* p = rule; *p != '\0' && count < 4; ++p) {
            if (*p != ':') continue;
            *p = '\0';
            fields[count++] = p + 1;
        }
        bool done = false;
        if (count < 4) {
            processgroupid_log(PGI_LOG_WARNING, "invalid rule \"%s\"", whole);
        } else if ((fields[1][0] == '\0' || typeApplies(context, fields[1])) &&
                   processgroupid_evaluateRuleCondition(context, fields[3])) {
            processgroupid_log(PGI_LOG_DEBUG, "using rule \"%s\"", whole);
            // The first rule that applies ends the walk even if its verdict is unknown; the
            // outcome then remains unmatched.
            done = true;
            // Verdicts are compared with regard to case, unlike condition names: "include" is not
            // accepted.
            bool include = std::strcmp(fields[2], "INCLUDE") == 0;
            if (include || std::strcmp(fields[2], "EXCLUDE") == 0) {
                outcome.matched = true;
                outcome.include = include;
                outcome.ruleId = std::strtoll(fields[0], nullptr, 10);
            } else {
                processgroupid_log(PGI_LOG_WARNING, "unknown rule type \"%s\"", fields[2]);
            }
        }
        std::free(whole);
        return done;
    });
    return outcome;
}

}  // namespace processgroupid
