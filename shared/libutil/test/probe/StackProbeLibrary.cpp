// A shared library that the stack trace test loads after it was stripped of
// its symbol table: calls pass through an exported C++ function (named only
// in the dynamic symbol table) and a hidden one (named nowhere).
#include <cstdint>

namespace {

__attribute__((noinline, visibility("hidden"))) void hiddenStep(void (*callback)(void*), void* argument) {
    callback(argument);
    asm volatile("" ::: "memory");
}

}  // namespace

namespace probe {

__attribute__((noinline, visibility("default"))) void callThrough(void (*callback)(void*), void* argument) {
    hiddenStep(callback, argument);
    asm volatile("" ::: "memory");
}

}  // namespace probe

extern "C" __attribute__((visibility("default"))) void kestrovaStackProbe(void (*callback)(void*), void* argument) {
    probe::callThrough(callback, argument);
    asm volatile("" ::: "memory");
}
