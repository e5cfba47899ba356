/*
 * Points a local cursor at the frame's address by overwriting its instruction pointer, then asks
 * libunwind for the start and name of the procedure there.
 */
#include "util/stacktrace/LibUnwindResolver.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdlib>
#include <stdexcept>

#include "util/Demangle.h"

namespace util {
namespace stacktrace {

void LibUnwindResolver::resolve(StackFrame& frame) {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0) throw std::runtime_error("symbol unw_getcontext failed");
    if (unw_init_local(&cursor, &context) != 0) throw std::runtime_error("unw_init_local failed");
    if (unw_set_reg(&cursor, UNW_REG_IP, static_cast<unw_word_t>(frame.programCounter)) != 0) {
        throw std::runtime_error("unw_set_reg failed");
    }
    unw_proc_info_t info;
    if (unw_get_proc_info(&cursor, &info) != 0) throw std::runtime_error("unw_get_proc_info failed");
    char name[1024];
    unw_word_t offset = 0;
    if (unw_get_proc_name(&cursor, name, sizeof(name), &offset) != 0) {
        throw std::runtime_error("unw_get_proc_name failed");
    }
    // The name's offset must count from the same start as the procedure information, else it
    // belongs to another symbol. With start 0x1000 and address 0x1040, offset 0x40 is accepted,
    // while 0x140 leaves the frame unnamed.
    if (frame.programCounter - info.start_ip != offset) return;
    frame.symbol = util::demangle(name);
    frame.symbolAddress = info.start_ip;
}

}  // namespace stacktrace
}  // namespace util
