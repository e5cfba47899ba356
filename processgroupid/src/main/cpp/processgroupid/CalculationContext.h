// The working state of one processgroupid_calculate call and the helpers that
// the classification steps use to fill the result. Owned by that call; one
// thread.
#pragma once

#include <cstdint>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

// Where the deciding injection rule came from.
enum RuleSource { RULE_SOURCE_NONE = 0, RULE_SOURCE_SETTINGS = 1, RULE_SOURCE_ENVIRONMENT = 2 };

struct ProcessGroupIdContext {
    const ProcessGroupIdInput* input;
    ProcessGroupIdResult* result;
    const ProcessGroupIdSettings* settings;  // all zero when none was given
    int ruleSource;
    char rootPrefix[100];
    uint16_t groupInstances[PGI_ITEM_KEY_COUNT];
    uint16_t nodeInstances[PGI_ITEM_KEY_COUNT];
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

// Rewrites volatile parts of a name or path in place.
void processgroupid_removeIds(char* text);

}  // namespace processgroupid
