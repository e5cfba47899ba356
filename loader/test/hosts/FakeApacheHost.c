/* An Apache httpd as the loader meets it: the server functions it looks up in
 * the global scope (exported with -rdynamic) answer $FAKE_REVISION ("2.4.29")
 * and $FAKE_VERSION_TEXT; variant FAKE_NO_REVISION has no revision function.
 * The host loads the loader, prints the module record at httpd's offsets and
 * runs the remaining arguments as steps:
 *   directive:NAME:ARGUMENT   calls the handler of the directive row NAME
 *   register                  calls the module's hook registration
 *   cmds                      prints the directive names of the table
 * Usage: FakeApacheHost <loader> [steps...] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_EXPORT __attribute__((visibility("default")))

typedef const char* (*Handler)(void*, void*, const char*);
typedef void (*RegisterHooks)(void*);

struct Revision {
    int major;
    int minor;
    int patch;
    const char* add_string;
};

#ifndef FAKE_NO_REVISION
HOST_EXPORT void ap_get_server_revision(struct Revision* revision) {
    const char* text = getenv("FAKE_REVISION");
    memset(revision, 0, sizeof *revision);
    if (text != NULL) sscanf(text, "%d.%d.%d", &revision->major, &revision->minor, &revision->patch);
    revision->add_string = "-fake";
}
#endif

HOST_EXPORT const char* ap_get_server_version(void) { return getenv("FAKE_VERSION_TEXT"); }

/* A directive row: name, handler, cmd_data, req_override, args_how, errmsg. */
static const unsigned char* row(const unsigned char* table, int index) { return table + 40 * index; }
static const char* rowName(const unsigned char* table, int index) {
    const char* name;
    memcpy(&name, row(table, index), sizeof name);
    return name;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    void* loader = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (loader == NULL) {
        printf("error=%s\n", dlerror());
        return 3;
    }
    const unsigned char* module = (const unsigned char*)dlsym(loader, "kestrova_module");
    if (module == NULL) return 3;
    const unsigned char** moduleToUse = (const unsigned char**)dlsym(loader, "moduleToUse");
    int version, minor, index;
    const char* name;
    unsigned long magic;
    const unsigned char* cmds;
    RegisterHooks registerHooks;
    memcpy(&version, module, sizeof version);
    memcpy(&minor, module + 4, sizeof minor);
    memcpy(&index, module + 8, sizeof index);
    memcpy(&name, module + 16, sizeof name);
    memcpy(&magic, module + 40, sizeof magic);
    memcpy(&cmds, module + 88, sizeof cmds);
    memcpy(&registerHooks, module + 96, sizeof registerHooks);
    printf("module version=%d minor=%d index=%d name=%s magic=0x%lx\n", version, minor, index,
           name != NULL ? name : "(null)", magic);
    printf("aliases=%d moduleToUse=%d hooks=%d\n",
           dlsym(loader, "vemoragent_module") == module && dlsym(loader, "qvagent_module") == module,
           moduleToUse != NULL && *moduleToUse == module, registerHooks != NULL);
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "directive:", 10) == 0) {
            char step[1024];
            snprintf(step, sizeof step, "%s", argv[i] + 10);
            char* argument = strchr(step, ':');
            if (argument == NULL) return 2;
            *argument++ = '\0';
            int found = 0;
            for (int r = 0; rowName(cmds, r) != NULL; ++r) {
                if (strcmp(rowName(cmds, r), step) != 0) continue;
                Handler handler;
                memcpy(&handler, row(cmds, r) + 8, sizeof handler);
                const char* error = handler(NULL, NULL, argument);
                printf("directive %s=%s\n", step, error != NULL ? error : "ok");
                found = 1;
                break;
            }
            if (!found) printf("directive %s=unknown\n", step);
        } else if (strcmp(argv[i], "register") == 0) {
            static int pool;
            registerHooks(&pool);
            const char* config = getenv("QV_APACHEBOOTSTRAPCONFIG");
            const char* marker = getenv("QV_ISBOOTSTRAPPED");
            printf("registered config=%s marker=%s\n", config != NULL ? config : "(unset)",
                   marker != NULL ? marker : "(unset)");
        } else if (strcmp(argv[i], "cmds") == 0) {
            int r = 0;
            printf("cmds=");
            for (; r < 21 && rowName(cmds, r) != NULL; ++r) printf("%s%s", r > 0 ? "," : "", rowName(cmds, r));
            printf(" rows=%d\n", r);
        } else {
            printf("error=unknown step %s\n", argv[i]);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
