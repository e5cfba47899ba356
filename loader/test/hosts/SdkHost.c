/* A native application using the SDK through the loader, as a plain C program:
 *   SdkHost <loader> <step>...
 * Steps, each printing one line:
 *   init:SIZE[:ARG,...]   sdkagent_abi_initialize with the arguments and an
 *                         error-text buffer of SIZE bytes (0: none)
 *   lib:SIZE              sdkagent_abi_get_library(1, 2, ...)
 *   shutdown              sdkagent_abi_shutdown
 *   mapped                whether the SDK agent library is mapped
 *   stress:THREADS:MS     THREADS threads call all three for MS milliseconds */
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "HostSupport.h"

/* Calls the loader's SDK entry points in the order the command line gives and prints what they
   return. The three entries are resolved into file-wide pointers before the first step, and both
   the single-call steps and the stress threads go through them. Nothing locks these variables:
   they are written only while no stress thread runs. */
typedef int32_t (*Initialize)(uint64_t count, char** arguments, char* errorText, size_t errorTextSize);
typedef int32_t (*GetLibrary)(uint32_t first, uint32_t second, void* library, char* errorText, size_t errorTextSize);
typedef int32_t (*Shutdown)(void);

static Initialize initialize;
static GetLibrary getLibrary;
static Shutdown shutdownAgent;
static long stressMilliseconds;

static long elapsedMilliseconds(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond part can be negative and then corrects the seconds: from 1.9 s to 2.1 s gives
       1000 - 800 = 200. */
    return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

static void* stress(void* unused) {
    struct timespec start;
    char text[64];
    long calls = 0;
    (void)unused;
    clock_gettime(CLOCK_MONOTONIC, &start);
    /* The time is checked before each round, so a limit of 0 makes no calls, and a round once
       begun is finished. */
    while (elapsedMilliseconds(&start) < stressMilliseconds) {
        initialize(0, NULL, text, sizeof text);
        getLibrary(1, 2, NULL, text, sizeof text);
        shutdownAgent();
        calls += 3;
    }
    /* The count travels in the pointer value itself, so there is nothing to free; main casts it
       back after the join. */
    return (void*)calls;
}

static void printResult(const char* name, int32_t status, const char* text, size_t size) {
    /* With size 0 the caller has no buffer and text is NULL, so it must not reach strlen. */
    if (size == 0) {
        printf("%s=0x%08x\n", name, (unsigned)status);
    } else {
        printf("%s=0x%08x length=%zu text=%s\n", name, (unsigned)status, strlen(text), text);
    }
}

int main(int argc, char** argv) {
    void* loader;
    int i;
    if (argc < 2) return 2;
    joinOutput();
    loader = openLoader(argv[1], RTLD_NOW | RTLD_LOCAL);
    initialize = (Initialize)findExport(loader, "sdkagent_abi_initialize");
    getLibrary = (GetLibrary)findExport(loader, "sdkagent_abi_get_library");
    shutdownAgent = (Shutdown)findExport(loader, "sdkagent_abi_shutdown");
    for (i = 2; i < argc; ++i) {
        const char* step = argv[i];
        if (strncmp(step, "init:", 5) == 0 || strncmp(step, "lib:", 4) == 0) {
            const int isInit = step[0] == 'i';
            char* rest = NULL;
            size_t size = strtoul(step + (isInit ? 5 : 4), &rest, 10);
            char* text = size > 0 ? malloc(size) : NULL;
            char* arguments[16];
            uint64_t count = 0;
            char* copy = NULL;
            int32_t status;
            /* Filled with a non-zero byte, so that the printed length comes from a terminator the
               call wrote and not from a stray zero. */
            if (text != NULL) memset(text, 'x', size);
            if (isInit && *rest == ':') {
                /* strtok_r writes into its input, hence the copy. The arguments point into it, so
                   it is freed only after the call. "init:64:a,,b" gives size 64 and two arguments,
                   as empty pieces are skipped; pieces after the 16th are dropped. */
                copy = strdup(rest + 1);
                char* save = NULL;
                char* argument = strtok_r(copy, ",", &save);
                while (argument != NULL && count < 16) {
                    arguments[count++] = argument;
                    argument = strtok_r(NULL, ",", &save);
                }
            }
            status = isInit ? initialize(count, count > 0 ? arguments : NULL, text, size)
                            : getLibrary(1, 2, NULL, text, size);
            printResult(isInit ? "init" : "lib", status, text, size);
            free(text);
            free(copy);
        } else if (strcmp(step, "shutdown") == 0) {
            printf("shutdown=0x%08x\n", (unsigned)shutdownAgent());
        } else if (strcmp(step, "mapped") == 0) {
            printf("mapped=%d\n", isMapped("libdozadizadud.so"));
        } else if (strncmp(step, "stress:", 7) == 0) {
            char* rest = NULL;
            int threads = (int)strtol(step + 7, &rest, 10);
            pthread_t ids[64];
            long calls = 0;
            int t;
            /* Set before the threads start, since they read it without a lock. */
            stressMilliseconds = strtol(rest + 1, NULL, 10);
            if (threads > 64) threads = 64;
            for (t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, stress, NULL);
            for (t = 0; t < threads; ++t) {
                void* result = NULL;
                pthread_join(ids[t], &result);
                calls += (long)result;
            }
            /* One full round per thread is the measure, taken over the sum: 4 threads need 12
               calls in total, whichever threads made them. */
            printf("stress=%s\n", calls >= threads * 3 ? "ran" : "idle");
        } else {
            printf("error=unknown step %s\n", step);
            return 2;
        }
    }
    return 0;
}
