/* The .NET runtime's side of the profiler's COM server, as a plain C program:
 *   DotNetHost <loader> <option text, or "-" for none> <step>...
 * The option text becomes DOTNET_OPTIONS_<pid> before the loader is opened.
 * Steps, each printing one line:
 *   get          DllGetClassObject with fixed class and interface ids
 *   canunload    DllCanUnloadNow
 *   main:N       DllMain with reason N
 *   mapped       whether the .NET agent library is mapped */
#include <stdint.h>

#include "HostSupport.h"

/* The runtime's GUID and HRESULT, as it passes them. */
typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} Guid;
typedef int32_t Result;

typedef Result (*GetClassObject)(const Guid* classId, const Guid* interfaceId, void** object);
typedef Result (*CanUnloadNow)(void);
typedef int32_t (*Main)(void* instance, uint32_t reason, void* reserved);

int main(int argc, char** argv) {
    static const Guid classId = {0x1c1a5501u, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const Guid interfaceId = {0x00000001u, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
    void* loader;
    int i;
    if (argc < 3) return 2;
    joinOutput();
    if (strcmp(argv[2], "-") != 0) {
        char name[64];
        snprintf(name, sizeof name, "DOTNET_OPTIONS_%ld", (long)getpid());
        setenv(name, argv[2], 1);
    }
    loader = openLoader(argv[1], RTLD_NOW | RTLD_LOCAL);
    for (i = 3; i < argc; ++i) {
        const char* step = argv[i];
        if (strcmp(step, "get") == 0) {
            void* object = NULL;
            Result result = ((GetClassObject)findExport(loader, "DllGetClassObject"))(&classId, &interfaceId, &object);
            printf("result=0x%08x object=%s\n", (unsigned)result,
                   object == (void*)0xc1a55 ? "agent"
                   : object == NULL         ? "none"
                                            : "other");
        } else if (strcmp(step, "canunload") == 0) {
            printf("canUnload=%d\n", (int)((CanUnloadNow)findExport(loader, "DllCanUnloadNow"))());
        } else if (strncmp(step, "main:", 5) == 0) {
            uint32_t reason = (uint32_t)strtoul(step + 5, NULL, 10);
            printf("main=%d\n", (int)((Main)findExport(loader, "DllMain"))(loader, reason, NULL));
        } else if (strcmp(step, "mapped") == 0) {
            printf("mapped=%d\n", isMapped("librezadovaruvize.so"));
        } else {
            printf("error=unknown step %s\n", step);
            return 2;
        }
    }
    return 0;
}
