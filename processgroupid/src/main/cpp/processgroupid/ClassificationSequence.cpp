// Until the technology detectors, the environment and container steps and the
// rules are built, every process is classified as one that no detector
// recognises: its executable identifies the group. What is here already
// follows the order of the full sequence, so the detectors slot in before it.
#include <cstring>

#include "processgroupid/CalculationContext.h"
#include "processgroupid/PgiUtil.h"

namespace processgroupid {

namespace {

bool hasItem(const ProcessGroupIdItem* items, uint64_t count, uint32_t key) {
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].key == key) return true;
    }
    return false;
}

// The executable's base name and path; hashed only when the executable itself
// identifies the group.
void addExecutableItems(ProcessGroupIdContext* context, bool executableIdentity) {
    ProcessGroupIdResult* result = context->result;
    char path[PGIUTIL_PATH_SIZE];
    pgiutil_resolvePath("/", nullptr, context->input->exePath, path, sizeof path, false);
    const char* baseName = pgiutil_baseName(path);
    if (!hasItem(result->groupIdItems, result->groupIdItemCount, PGI_KEY_EXE_NAME)) {
        processgroupid_addGroupIdItem(context, PGI_KEY_EXE_NAME, baseName, true, !executableIdentity);
    }
    if (!hasItem(result->nodeIdItems, result->nodeIdItemCount, PGI_KEY_EXE_PATH)) {
        processgroupid_addNodeIdItem(context, PGI_KEY_EXE_PATH, path, true, !executableIdentity);
    }
    if (executableIdentity) processgroupid_appendGroupName(context, true, baseName);
}

void addHostGroup(ProcessGroupIdContext* context) {
    const char* hostGroup = context->settings->hostGroup;
    if (hostGroup == nullptr || hostGroup[0] == '\0') return;
    processgroupid_addGroupIdItem(context, PGI_KEY_HOST_GROUP, hostGroup, false, false);
    pgiutil_copyString(context->result->hostGroup, hostGroup, PGI_NAME_SIZE);
}

}  // namespace

void processgroupid_classify(ProcessGroupIdContext* context) {
    addExecutableItems(context, true);
    addHostGroup(context);
    processgroupid_applyHostIdOverrides(context);
}

// Names and paths keep their volatile parts until the id normaliser is built.
void processgroupid_removeIds(char*) {}

}  // namespace processgroupid
