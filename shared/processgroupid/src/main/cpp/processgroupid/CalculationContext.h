// The working state of one processgroupid_calculate call and the helpers that
// the classification steps use to fill the result. Owned by that call; one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

// Where the deciding injection rule came from.
enum RuleSource { RULE_SOURCE_NONE = 0, RULE_SOURCE_SETTINGS = 1, RULE_SOURCE_ENVIRONMENT = 2 };

struct ProcessGroupIdContext;

// A detector's property lookup (JVM "-D" arguments, a property file): the
// value of name into output; false when there is none.
typedef bool (*PgiPropertyLookup)(const ProcessGroupIdContext* context, const char* name, char* output, size_t size);

struct ProcessGroupIdContext {
    const ProcessGroupIdInput* input;
    ProcessGroupIdResult* result;
    const ProcessGroupIdSettings* settings;  // all zero when none was given
    int ruleSource;
    char rootPrefix[100];
    uint16_t groupInstances[PGI_ITEM_KEY_COUNT];
    uint16_t nodeInstances[PGI_ITEM_KEY_COUNT];
    // Whether the executable itself identifies the group.
    bool executableIdentity;
    // Set by the detector that recognised the process; used by the rules.
    PgiPropertyLookup propertyLookup;
    char* const* propertyArguments;  // the JVM arguments of the lookup
    const char* propertyFile;        // the property file of the lookup
    // Blocks the detectors leave behind for the rules (the lookup's
    // arguments and file); freed when the classification ends.
    void* scratch[4];
    size_t scratchCount;
};

// The outcome of the injection rules.
struct InjectionRuleResult {
    bool matched;
    int64_t ruleId;
    bool include;
};

// Nothing for a NULL value; items past the tenth are dropped with a warning but
// still advance the instance counter of their key.
void processgroupid_addGroupIdItem(ProcessGroupIdContext* context, uint32_t key, const char* value, bool isPath,
                                   bool ignored);
void processgroupid_addNodeIdItem(ProcessGroupIdContext* context, uint32_t key, const char* value, bool isPath,
                                  bool ignored);
// Appends a text to the group or node name (a blank first when the name is not
// empty; 99 characters at most).
void processgroupid_appendGroupName(ProcessGroupIdContext* context, bool normalise, const char* text);
void processgroupid_appendNodeName(ProcessGroupIdContext* context, bool normalise, const char* text);
// The HOST_ID and standalone ENVIRONMENT_ID adjustments of the host id.
void processgroupid_applyHostIdOverrides(ProcessGroupIdContext* context);
// The technology detectors and the steps every process goes through, between
// the input checks and the ids.
void processgroupid_classify(ProcessGroupIdContext* context);

// Fills shouldInject, injectionDecision and injectionDecisionId of every agent
// type from the group id, the process-group type, the deciding rule and the
// settings.
void processgroupid_decideInjection(ProcessGroupIdContext* context);

// Rewrites volatile parts of a name or path in place; the text never grows.
void processgroupid_removeIds(char* text);

// The rule languages. A value name is "ENV_VAR <name>", "PROPERTY <name>" or
// an item key name; its value goes into output.
[[nodiscard]] bool processgroupid_lookupRuleValue(const ProcessGroupIdContext* context, const char* name, char* output,
                                                  size_t size);
bool processgroupid_evaluateRuleCondition(const ProcessGroupIdContext* context, const char* condition);
[[nodiscard]] bool processgroupid_evaluateRuleStatement(const ProcessGroupIdContext* context, const char* statement,
                                                        char* output, size_t size);
// The first grouping rule that applies rewrites or extends names and items.
void processgroupid_applyGroupIdRules(ProcessGroupIdContext* context, const char* rules);
InjectionRuleResult processgroupid_evaluateInjectionRules(const ProcessGroupIdContext* context, const char* rules);
// The number of a process-group type name (case-insensitive); 0 when unknown.
int32_t processgroupid_findProcessGroupType(const char* name);
// The key of an item key name (case-insensitive); -1 when unknown.
int32_t processgroupid_findItemKey(const char* name);

// Marks every item of the group list (except HOST_GROUP) or of the node list
// as ignored.
void processgroupid_ignoreGroupItems(ProcessGroupIdContext* context);
void processgroupid_ignoreNodeItems(ProcessGroupIdContext* context);
// The value of the first item of that key, group list first; NULL when none.
const char* processgroupid_findItemValue(const ProcessGroupIdContext* context, uint32_t key);

}  // namespace processgroupid
