/* What the C hosts of the loader's entries share: output in call order on
 * standard output (the loader's console lines included), opening the loader
 * and finding its exports, and whether a library is mapped. */
#ifndef KESTROVA_HOST_SUPPORT_H
#define KESTROVA_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The loader's console lines go to standard error: join them to standard output. */
static inline void joinOutput(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    dup2(STDOUT_FILENO, STDERR_FILENO);
}

static inline void* openLoader(const char* path, int flags) {
    void* handle = dlopen(path, flags);
    if (handle == NULL) {
        printf("error=%s\n", dlerror());
        exit(3);
    }
    return handle;
}

static inline void* findExport(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == NULL) {
        printf("error=missing %s\n", name);
        exit(3);
    }
    return address;
}

/* 1 when a mapping of the process names a file whose path contains part. */
static inline int isMapped(const char* part) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    if (maps == NULL) return -1;
    while (fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, part) != NULL) found = 1;
    }
    fclose(maps);
    return found;
}

#endif
