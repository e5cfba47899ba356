// A stand-in for a technology agent library (named by STUB_AGENT_NAME): it
// exports the hand-over functions and, for Java, the JVMTI entries, and appends
// one line per call with its arguments to the file named by
// $KESTROVA_STUB_RECORD. Variants (STUB_FULL, STUB_OLD, STUB_NOHANDOVER,
// STUB_NOENTRY, STUB_THROWING) leave out or change what a test needs missing.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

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
technology::php::ZendModuleEntry agentEntry = {
    sizeof(technology::php::ZendModuleEntry), 20170718, 0, 0, nullptr, nullptr, "kestrovaphp", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "1.0", 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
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
#define STUB_ROW(n) {"StubDirective" #n, stubDirective, nullptr, 31, 1, "stub directive"}
const ApacheCommand stubTable[] = {
#ifdef STUB_HTTPD
    // A real agent takes the loader's directives over with its own.
    {"KestrovaConfig", stubDirective, nullptr, 31, 1, "agent configuration"},
    {"VemorAgentConfig", stubDirective, nullptr, 31, 1, "agent configuration"},
#else
    STUB_ROW(1), STUB_ROW(2),
#endif
    STUB_ROW(3),
#if STUB_DIRECTIVES > 3
    STUB_ROW(4), STUB_ROW(5), STUB_ROW(6), STUB_ROW(7), STUB_ROW(8), STUB_ROW(9), STUB_ROW(10), STUB_ROW(11),
    STUB_ROW(12), STUB_ROW(13), STUB_ROW(14), STUB_ROW(15), STUB_ROW(16), STUB_ROW(17), STUB_ROW(18), STUB_ROW(19),
    STUB_ROW(20), STUB_ROW(21), STUB_ROW(22), STUB_ROW(23), STUB_ROW(24), STUB_ROW(25),
#endif
    {nullptr, nullptr, nullptr, 0, 0, nullptr}};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) ApacheModule kestrova_module = {
    20120211, 0,       -1,      "stub",  nullptr, nullptr,     0x41503234UL,
    nullptr,  nullptr, nullptr, nullptr, nullptr, stubTable, registerHooks};
}

STUB_EXPORT void kestrovaapache_setModuleToUse(ApacheModule* moduleToUse) {
    record("setModuleToUse(magic=0x%lx,name=%s,cmds=%s)", moduleToUse != nullptr ? moduleToUse->magic : 0UL,
           moduleToUse != nullptr ? orNull(moduleToUse->name) : "(no module)",
           moduleToUse != nullptr && moduleToUse->cmds != nullptr ? orNull(moduleToUse->cmds[0].name) : "(none)");
}
#endif
