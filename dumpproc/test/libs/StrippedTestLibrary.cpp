// A library stripped of its symbol table; its crashing function is not
// exported, so no name can be found for it.
namespace {

__attribute__((noinline)) void crashHere(volatile int* target) { *target = 7; }

}  // namespace

extern "C" __attribute__((visibility("default"), noinline)) void stripped_test_entry(volatile int* target) {
    crashHere(target);
    asm volatile("" ::: "memory");
}
