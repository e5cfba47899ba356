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
