/* A Zend engine as the loader meets it: the PHP functions it looks up in the
 * global scope (exported with -rdynamic), then get_module called as PHP calls
 * it. The engine text comes from $FAKE_ZEND_VERSION, php.ini's phpagent.server
 * from $FAKE_PHPAGENT_SERVER. Variants: FAKE_TS (a thread-safe PHP),
 * FAKE_NO_VERSION (no get_zend_version). Prints what PHP would read from the
 * returned record, at the engine's offsets. Usage: FakePhpHost <loader> */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define HOST_EXPORT __attribute__((visibility("default")))

#ifndef FAKE_NO_VERSION
HOST_EXPORT const char* get_zend_version(void) {
    const char* text = getenv("FAKE_ZEND_VERSION");
    return text != NULL ? text : "";
}
#endif

HOST_EXPORT int cfg_get_string(const char* name, char** value) {
    char* server = getenv("FAKE_PHPAGENT_SERVER");
    if (strcmp(name, "phpagent.server") != 0 || server == NULL) return -1;
    *value = server;
    return 0;
}

static void* loadExtension(const char* path) {
    /* PHP binds an extension's symbols globally. */
    void* handle = path[0] != '\0' ? dlopen(path, RTLD_NOW | RTLD_GLOBAL) : NULL;
    printf("extension loaded=%d\n", handle != NULL);
    return handle;
}

#ifdef FAKE_TS
static int resourceContext;

HOST_EXPORT void tsrm_startup(void) {}
HOST_EXPORT void* ts_resource_ex(int id, void* thread) {
    printf("ts_resource_ex(%d,%s)\n", id, thread == NULL ? "null" : "set");
    return &resourceContext;
}
HOST_EXPORT int php_load_extension(const char* path, int type, int startNow, void* context) {
    printf("php_load_extension(%s,%d,%d,context=%s)\n", path, type, startNow,
           context == &resourceContext ? "resource" : "other");
    return loadExtension(path) != NULL ? 0 : -1;
}
#else
HOST_EXPORT int php_load_extension(const char* path, int type, int startNow) {
    printf("php_load_extension(%s,%d,%d)\n", path, type, startNow);
    return loadExtension(path) != NULL ? 0 : -1;
}
#endif

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    /* The test reads one stream: what the loader writes to standard error joins the answers. */
    setvbuf(stdout, NULL, _IONBF, 0);
    dup2(1, 2);
    void* loader = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (loader == NULL) {
        printf("error=%s\n", dlerror());
        return 3;
    }
    const unsigned char* (*getModule)(void) = (const unsigned char* (*)(void))dlsym(loader, "get_module");
    if (getModule == NULL) return 3;
    const unsigned char* entry = getModule();
    fflush(stdout);
    unsigned short size;
    unsigned int api;
    const char* name;
    const char* version;
    const char* buildId;
    memcpy(&size, entry, sizeof size);
    memcpy(&api, entry + 4, sizeof api);
    memcpy(&name, entry + 32, sizeof name);
    memcpy(&version, entry + 88, sizeof version);
    memcpy(&buildId, entry + 160, sizeof buildId);
    printf("size=%u\nzend_api=%u\nname=%s\nversion=%s\nbuild_id=%s\n", size, api, name, version, buildId);
    return 0;
}
