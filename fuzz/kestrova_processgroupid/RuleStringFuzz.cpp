// Grouping and injection rules come from the host agent's file or the
// examined process's environment: any text must evaluate without harm.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "processgroupid/CalculationContext.h"
#include "processgroupid/ProcessGroupId.h"

using namespace processgroupid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    char environmentEntry[] = "APP=webshop-1.2";
    char* environment[] = {environmentEntry, nullptr};
    char* arguments[] = {const_cast<char*>("run"), nullptr};
    ProcessGroupIdInput input{};
    input.environment = environment;
    input.commandLine = arguments;
    ProcessGroupIdResult result{};
    ProcessGroupIdSettings settings{};
    ProcessGroupIdContext context{};
    context.input = &input;
    context.result = &result;
    context.settings = &settings;
    processgroupid_addGroupIdItem(&context, PGI_KEY_EXE_PATH, "/opt/app/bin/run", true, false);
    processgroupid_applyGroupIdRules(&context, text.c_str());
    processgroupid_evaluateInjectionRules(&context, text.c_str());
    std::string normalised = text;
    processgroupid_removeIds(&normalised[0]);
    processgroupid_freeResult(&result);
    return 0;
}
