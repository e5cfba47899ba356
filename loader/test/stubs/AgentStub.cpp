// A stand-in for a technology agent library (named by STUB_AGENT_NAME): it
// exports the hand-over functions and its technology's entries (STUB_JVMTI,
// STUB_DOTNET, STUB_SDK) or tables (STUB_VARNISH), and appends one line per
// call with its arguments to the file named by $KESTROVA_STUB_RECORD. Variants
// (STUB_FULL, STUB_OLD, STUB_NOHANDOVER, STUB_NOENTRY, STUB_THROWING,
// STUB_SMALL) leave out or change what a test needs missing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef STUB_JNI
#include <jni.h>
#include <jvmti.h>
#else
struct JavaVM_;
typedef JavaVM_ JavaVM;
typedef int jint;
#endif

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void record(const char* format, ...) __attribute__((format(printf, 1, 2)));

void record(const char* format, ...) {
    const char* path = std::getenv("KESTROVA_STUB_RECORD");
    if (path == nullptr) return;
    char line[4096];
    int length = std::snprintf(line, sizeof line, "%s:", STUB_AGENT_NAME);
    va_list arguments;
    va_start(arguments, format);
    length += std::vsnprintf(line + length, sizeof line - static_cast<size_t>(length) - 1, format, arguments);
    va_end(arguments);
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, line, static_cast<size_t>(length)) < 0) {
        // the test sees the line missing
    }
    ::close(fd);
}

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

#ifndef STUB_NOHANDOVER
#ifndef STUB_OLD
STUB_EXPORT void setBootstrapped2(std::int32_t major, std::int32_t minor, std::int32_t revision, std::int32_t build,
                                  const char* timeStamp) {
    record("setBootstrapped2(%d,%d,%d,%d,%s)", major, minor, revision, build, orNull(timeStamp));
}
#endif
STUB_EXPORT void setBootstrapped(std::int32_t major, std::int32_t minor, std::int32_t revision, const char* timeStamp) {
    record("setBootstrapped(%d,%d,%d,%s)", major, minor, revision, orNull(timeStamp));
}
STUB_EXPORT void setAgentCorePath(const char* path) { record("setAgentCorePath(%s)", orNull(path)); }
STUB_EXPORT void setWaitConsumed(std::int64_t waitConsumed) { record("setWaitConsumed(%" PRId64 ")", waitConsumed); }
#endif

#if defined(STUB_JVMTI) && !defined(STUB_NOENTRY)
namespace {

// What the JVM handle answers: JNI_OK from a real JVM's JVMTI environment.
int askJvm(JavaVM* vm) {
#ifdef STUB_JNI
    if (vm == nullptr) return -1;
    void* environment = nullptr;
    return vm->GetEnv(&environment, JVMTI_VERSION_1_2);
#else
    (void)vm;
    return -1;
#endif
}

jint entry(const char* name, JavaVM* vm, char* options, void* reserved) {
    record("%s(vm=%s,jvmti=%d,options=%s,reserved=%p)", name, vm != nullptr ? "set" : "null", askJvm(vm),
           orNull(options), reserved);
#ifdef STUB_THROWING
    throw std::runtime_error(std::string("stub failure in ") + name);
#else
    return 0;
#endif
}

}  // namespace

STUB_EXPORT jint Agent_OnLoad(JavaVM* vm, char* options, void* reserved) {
    return entry("Agent_OnLoad", vm, options, reserved);
}
STUB_EXPORT jint Agent_OnAttach(JavaVM* vm, char* options, void* reserved) {
    return entry("Agent_OnAttach", vm, options, reserved);
}
STUB_EXPORT void Agent_OnUnload(JavaVM* vm) { record("Agent_OnUnload(vm=%s)", vm != nullptr ? "set" : "null"); }
#endif

#ifdef STUB_CONSTRUCTOR_ENV
// Agents that start themselves once loaded: the load is their first record.
__attribute__((constructor)) static void stubLoaded() {
    record("loaded(%s=%s)", STUB_CONSTRUCTOR_ENV, orNull(std::getenv(STUB_CONSTRUCTOR_ENV)));
}
#endif

#if defined(STUB_BUS) && !defined(STUB_NOENTRY)
STUB_EXPORT void bipInitializeUserExits() { record("bipInitializeUserExits()"); }
STUB_EXPORT void bipTerminateUserExits() { record("bipTerminateUserExits()"); }
#endif

#ifdef STUB_PHP
#include "technology/php/ZendModuleEntry.h"

namespace {
technology::php::ZendModuleEntry agentEntry = {sizeof(technology::php::ZendModuleEntry),
                                               20170718,
                                               0,
                                               0,
                                               nullptr,
                                               nullptr,
                                               "kestrovaphp",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               "1.0",
                                               0,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               0,
                                               0,
                                               nullptr,
                                               0,
                                               "API20170718,NTS"};
}

STUB_EXPORT void setBootstrapped2php(int major, int minor, int revision, int build, const char* timeStamp) {
    record("setBootstrapped2php(%d,%d,%d,%d,%s)", major, minor, revision, build, orNull(timeStamp));
}
STUB_EXPORT void setAgentCorePathPhp(const char* path) { record("setAgentCorePathPhp(%s)", orNull(path)); }
STUB_EXPORT technology::php::ZendModuleEntry* get_module_bootstrap() {
    record("get_module_bootstrap()");
    return &agentEntry;
}
#endif

#ifdef STUB_APACHE
#include "technology/apache/ApacheModule.h"

#ifdef STUB_HTTPD
// httpd.h declares the types the others use: it comes first.
#include <httpd.h>

#include <http_config.h>
#include <http_protocol.h>
#include <http_request.h>
#endif

using technology::apache::ApacheCommand;
using technology::apache::ApacheModule;

namespace {

const char* stubDirective(void*, void*, const char* argument) {
    record("directive(%s)", orNull(argument));
    return nullptr;
}

#ifdef STUB_HTTPD
int addHeader(request_rec* request) {
    apr_table_setn(request->err_headers_out, "X-Kestrova-Stub", "hooked");
    return DECLINED;
}
#endif

void registerHooks(void* pool) {
    record("register_hooks(pool=%s,config=%s)", pool != nullptr ? "set" : "null",
           orNull(std::getenv("QV_APACHEBOOTSTRAPCONFIG")));
#ifdef STUB_HTTPD
    ap_hook_post_read_request(addHeader, nullptr, nullptr, APR_HOOK_MIDDLE);
#endif
}

// Constant tables: an initialiser running at load would write through the
// name kestrova_module, which the loader (loaded first) also exports.
#define STUB_ROW(n) \
    { "StubDirective" #n, stubDirective, nullptr, 31, 1, "stub directive" }
const ApacheCommand stubTable[] = {
#ifdef STUB_HTTPD
    // A real agent takes the loader's directives over with its own.
    {"KestrovaConfig", stubDirective, nullptr, 31, 1, "agent configuration"},
    {"VemorAgentConfig", stubDirective, nullptr, 31, 1, "agent configuration"},
#else
    STUB_ROW(1),
    STUB_ROW(2),
#endif
    STUB_ROW(3),
#if STUB_DIRECTIVES > 3
    STUB_ROW(4),
    STUB_ROW(5),
    STUB_ROW(6),
    STUB_ROW(7),
    STUB_ROW(8),
    STUB_ROW(9),
    STUB_ROW(10),
    STUB_ROW(11),
    STUB_ROW(12),
    STUB_ROW(13),
    STUB_ROW(14),
    STUB_ROW(15),
    STUB_ROW(16),
    STUB_ROW(17),
    STUB_ROW(18),
    STUB_ROW(19),
    STUB_ROW(20),
    STUB_ROW(21),
    STUB_ROW(22),
    STUB_ROW(23),
    STUB_ROW(24),
    STUB_ROW(25),
#endif
    {nullptr, nullptr, nullptr, 0, 0, nullptr}};

}  // namespace

extern "C" {
__attribute__((visibility("default")))
ApacheModule kestrova_module = {20120211, 0,       -1,      "stub",  nullptr, nullptr,   0x41503234UL,
                                nullptr,  nullptr, nullptr, nullptr, nullptr, stubTable, registerHooks};
}

STUB_EXPORT void kestrovaapache_setModuleToUse(ApacheModule* moduleToUse) {
    record("setModuleToUse(magic=0x%lx,name=%s,cmds=%s)", moduleToUse != nullptr ? moduleToUse->magic : 0UL,
           moduleToUse != nullptr ? orNull(moduleToUse->name) : "(no module)",
           moduleToUse != nullptr && moduleToUse->cmds != nullptr ? orNull(moduleToUse->cmds[0].name) : "(none)");
}
#endif

#if defined(STUB_DOTNET) && !defined(STUB_NOENTRY)
struct StubGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// Hands out a recognisable class factory and answers S_OK.
STUB_EXPORT std::int32_t DllGetClassObject(const StubGuid& classId, const StubGuid& interfaceId, void** result) {
    record("DllGetClassObject(class=%08x,interface=%08x,result=%s)", classId.data1, interfaceId.data1,
           result != nullptr ? "set" : "null");
    if (result != nullptr) *result = reinterpret_cast<void*>(0xc1a55);
    return 0;
}
// S_FALSE: the loader must pass it on unchanged.
STUB_EXPORT std::int32_t DllCanUnloadNow() {
    record("DllCanUnloadNow()");
    return 1;
}
#endif

#ifdef STUB_SDK
namespace {

// Calls inside the stub right now: more than one means the loader let two
// threads in at once.
std::atomic<int> callsInside{0};

// With $KESTROVA_STUB_QUIET only overlaps are recorded (for many calls).
struct SdkCall {
    explicit SdkCall(const char* name) {
        if (callsInside.fetch_add(1) != 0) record("overlap in %s", name);
        // Widens the window in which an overlap would show.
        std::this_thread::yield();
    }
    ~SdkCall() { callsInside.fetch_sub(1); }
    static bool quiet() { return std::getenv("KESTROVA_STUB_QUIET") != nullptr; }
};

}  // namespace

// Answers $KESTROVA_STUB_SDK_STATUS (0 when unset).
STUB_EXPORT std::int32_t sdkagent_abi_initialize(std::uint64_t count, char** arguments, char* errorText,
                                                 std::size_t errorTextSize) {
    SdkCall call("sdkagent_abi_initialize");
    if (!SdkCall::quiet()) {
        std::string joined;
        for (std::uint64_t i = 0; arguments != nullptr && i < count; ++i) {
            joined += (i > 0 ? "|" : "") + std::string(orNull(arguments[i]));
        }
        record("sdkagent_abi_initialize(count=%" PRIu64 ",arguments=%s,size=%zu,text=%s)", count, joined.c_str(),
               errorTextSize, errorText != nullptr ? errorText : "(null)");
    }
    const char* status = std::getenv("KESTROVA_STUB_SDK_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
// Answers first + second.
STUB_EXPORT std::int32_t sdkagent_abi_get_library(std::uint32_t first, std::uint32_t second, void* library,
                                                  char* /*errorText*/, std::size_t errorTextSize) {
    SdkCall call("sdkagent_abi_get_library");
    if (!SdkCall::quiet()) {
        record("sdkagent_abi_get_library(%u,%u,library=%p,size=%zu)", first, second, library, errorTextSize);
    }
    return static_cast<std::int32_t>(first + second);
}
#ifndef STUB_NOENTRY
STUB_EXPORT std::int32_t sdkagent_abi_shutdown() {
    SdkCall call("sdkagent_abi_shutdown");
    if (!SdkCall::quiet()) record("sdkagent_abi_shutdown()");
    return 0;
}
#endif
#endif

#ifdef STUB_VARNISH
// The agent's VMOD tables, each filled with bytes of its own; the small
// variant's data table is shorter than the loader's.
#ifdef STUB_SMALL
#define STUB_DATA_SIZE 16
#else
#define STUB_DATA_SIZE 64
#endif
// Definitions (inside the linkage block), not declarations.
extern "C" {
__attribute__((visibility("default"))) char Vmod_Name[1200];
__attribute__((visibility("default"))) std::int32_t Vmod_Len;
__attribute__((visibility("default"))) char Vmod_Func[1200];
__attribute__((visibility("default"))) char Vmod_Proto[1200];
__attribute__((visibility("default"))) char Vmod_Spec[9600];
__attribute__((visibility("default"))) char Vmod_Varnish_ABI[1200];
__attribute__((visibility("default"))) char Vmod_Id[8];
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_Name[1200];
__attribute__((visibility("default"))) std::int32_t Vmod_kestrovavarnish_Len;
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_Func[1200];
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_Proto[1200];
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_Spec[9600];
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_ABI[1200];
__attribute__((visibility("default"))) char Vmod_kestrovavarnish_Data[STUB_DATA_SIZE];
}

namespace {

void fill(char* table, std::size_t size, unsigned seed) {
    for (std::size_t i = 0; i < size; ++i) table[i] = static_cast<char>(((seed * 31 + i * 7) % 255) + 1);
}

// The lengths come from $KESTROVA_STUB_VMOD_LEN (37 when unset). The library
// is linked -Bsymbolic, so these writes reach its own tables, not the loader's.
__attribute__((constructor)) void fillTables() {
    const struct {
        char* table;
        std::size_t size;
    } tables[] = {
        {Vmod_Name, sizeof Vmod_Name},
        {Vmod_Func, sizeof Vmod_Func},
        {Vmod_Proto, sizeof Vmod_Proto},
        {Vmod_Spec, sizeof Vmod_Spec},
        {Vmod_Varnish_ABI, sizeof Vmod_Varnish_ABI},
        {Vmod_Id, sizeof Vmod_Id},
        {Vmod_kestrovavarnish_Name, sizeof Vmod_kestrovavarnish_Name},
        {Vmod_kestrovavarnish_Func, sizeof Vmod_kestrovavarnish_Func},
        {Vmod_kestrovavarnish_Proto, sizeof Vmod_kestrovavarnish_Proto},
        {Vmod_kestrovavarnish_Spec, sizeof Vmod_kestrovavarnish_Spec},
        {Vmod_kestrovavarnish_ABI, sizeof Vmod_kestrovavarnish_ABI},
        {Vmod_kestrovavarnish_Data, sizeof Vmod_kestrovavarnish_Data},
    };
    for (unsigned i = 0; i < sizeof tables / sizeof tables[0]; ++i) fill(tables[i].table, tables[i].size, i + 1);
    const char* length = std::getenv("KESTROVA_STUB_VMOD_LEN");
    Vmod_Len = Vmod_kestrovavarnish_Len = length != nullptr ? std::atoi(length) : 37;
    record("loaded(len=%d)", Vmod_Len);
}

}  // namespace
#endif
