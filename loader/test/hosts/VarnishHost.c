/* A Varnish host as far as the loader sees one: the exported "VCS_version"
 * pointer to the release text (built without it, no Varnish host at all).
 *   VarnishHost <version text, or "null"> <loader> <agent library>
 * (ArrayVarnishHost exports the text itself under that name.)
 * Opens the loader as Varnish opens a VMOD, then prints one line per VMOD
 * table of the loader, compared with the agent's table of the same name:
 * "equal", "prefix:N" (the agent's first N bytes, then zeros), "zero" or
 * "other"; the lengths as numbers; and QV_HOME and QV_ORIGINAL_AGENTPATH. */
#define _GNU_SOURCE
#include <link.h>

#include "HostSupport.h"

#if defined(KESTROVA_VCS_VERSION_ARRAY)
/* A host whose symbol is the text itself, not a pointer to it. */
__attribute__((visibility("default"))) const char VCS_version[] = "varnish-4.1.3 revision 5e3b6d2";
#elif !defined(KESTROVA_NO_VCS_VERSION)
__attribute__((visibility("default"))) const char* VCS_version = NULL;
#endif

static const struct {
    const char* name;
    size_t size;
} TABLES[] = {
    {"Vmod_Name", 1200},
    {"Vmod_Func", 1200},
    {"Vmod_Proto", 1200},
    {"Vmod_Spec", 9600},
    {"Vmod_Varnish_ABI", 1200},
    {"Vmod_Id", 8},
    {"Vmod_kestrovavarnish_Name", 1200},
    {"Vmod_kestrovavarnish_Func", 1200},
    {"Vmod_kestrovavarnish_Proto", 1200},
    {"Vmod_kestrovavarnish_Spec", 9600},
    {"Vmod_kestrovavarnish_ABI", 1200},
    {"Vmod_kestrovavarnish_Data", 64},
};

/* The bytes the agent's symbol holds, as its library declares them. */
static size_t symbolSize(const void* address) {
    Dl_info info;
    void* entry = NULL;
    if (address == NULL || dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == NULL) return 0;
    return (size_t)((const ElfW(Sym)*)entry)->st_size;
}

static const char* compare(const unsigned char* table, const unsigned char* agent, size_t size, char* buffer,
                           size_t bufferSize) {
    size_t used = size;
    while (used > 0 && table[used - 1] == 0) --used;
    if (used == 0) return "zero";
    if (agent == NULL || used > symbolSize(agent) || memcmp(table, agent, used) != 0) return "other";
    if (used == size) return "equal";
    snprintf(buffer, bufferSize, "prefix:%zu", used);
    return buffer;
}

int main(int argc, char** argv) {
    void* loader;
    void* agent;
    size_t i;
    const char* value;
    if (argc < 4) return 2;
    joinOutput();
#if !defined(KESTROVA_NO_VCS_VERSION) && !defined(KESTROVA_VCS_VERSION_ARRAY)
    if (strcmp(argv[1], "null") != 0) VCS_version = argv[1];
#endif
    loader = openLoader(argv[2], RTLD_NOW | RTLD_LOCAL);
    agent = dlopen(argv[3], RTLD_NOW | RTLD_NOLOAD);
    printf("agent=%s\n", agent != NULL ? "loaded" : "none");
    for (i = 0; i < sizeof TABLES / sizeof TABLES[0]; ++i) {
        char buffer[32];
        const unsigned char* table = findExport(loader, TABLES[i].name);
        const unsigned char* agentTable = agent != NULL ? dlsym(agent, TABLES[i].name) : NULL;
        printf("%s=%s\n", TABLES[i].name, compare(table, agentTable, TABLES[i].size, buffer, sizeof buffer));
    }
    printf("Vmod_Len=%d\n", *(const int*)findExport(loader, "Vmod_Len"));
    printf("Vmod_kestrovavarnish_Len=%d\n", *(const int*)findExport(loader, "Vmod_kestrovavarnish_Len"));
    value = getenv("QV_HOME");
    printf("QV_HOME=%s\n", value != NULL ? value : "(unset)");
    value = getenv("QV_ORIGINAL_AGENTPATH");
    printf("QV_ORIGINAL_AGENTPATH=%s\n", value != NULL ? value : "(unset)");
    if (agent != NULL) dlclose(agent);
    return 0;
}
