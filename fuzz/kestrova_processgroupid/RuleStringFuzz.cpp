// Grouping and injection rules come from the host agent's file or the
// examined process's environment: any text must evaluate without harm, a
// statement's value stays inside the output it is given and ends there, and
// removing ids never makes a text longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // The output sits between guard bytes that must stay untouched.
    char guarded[64];
    std::memset(guarded, 0x5a, sizeof guarded);
    char* output = guarded + 16;
    const std::size_t outputSize = 32;
    output[0] = '\0';
    // Either answer will do: only the guard bytes are checked.
    static_cast<void>(processgroupid_evaluateRuleStatement(&context, text.c_str(), output, outputSize));
    for (std::size_t i = 0; i < sizeof guarded; ++i) {
        if ((i < 16 || i >= 16 + outputSize) && guarded[i] != 0x5a) std::abort();
    }
    if (std::memchr(output, '\0', outputSize) == nullptr) std::abort();
    std::string normalised = text;
    const std::size_t before = std::strlen(normalised.c_str());
    processgroupid_removeIds(&normalised[0]);
    if (std::strlen(normalised.c_str()) > before) std::abort();
    processgroupid_freeResult(&result);
    return 0;
}
