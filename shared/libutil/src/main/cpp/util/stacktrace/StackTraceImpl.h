// A captured trace over a resolver: the raw return addresses of the creating
// thread, resolved through dladdr and the resolver on request. Created by
// util::stacktrace::create; immutable after construction, so any thread may read it.
#pragma once

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <libunwind.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "util/Demangle.h"
#include "util/stacktrace/StackTrace.h"

namespace util {
namespace stacktrace {

template <class Resolver>
class StackTraceImpl : public StackTrace {
public:
    // Skips skip frames above this constructor's own.
    __attribute__((noinline)) StackTraceImpl(int skip, int maxFrames)
        : addresses_(nullptr), count_(0), skipCount_(skip < 0 ? 1 : skip + 1) {
        const int capacity = skipCount_ + (maxFrames < 0 ? 0 : maxFrames);
        addresses_ = static_cast<void**>(std::calloc(static_cast<size_t>(capacity) + 1, sizeof(void*)));
        if (addresses_ == nullptr) throw std::bad_alloc();
        count_ = captureReturnAddresses(addresses_, capacity);
    }

    StackTraceImpl(const StackTraceImpl&) = delete;
    StackTraceImpl& operator=(const StackTraceImpl&) = delete;

    ~StackTraceImpl() override { std::free(addresses_); }

    std::vector<StackFrame> getFrames(bool resolveNames) const override {
        std::vector<StackFrame> frames;
        if (count_ <= skipCount_) return frames;
        frames.reserve(static_cast<size_t>(count_ - skipCount_));
        for (int i = skipCount_; i < count_; ++i) {
            StackFrame frame;
            frame.programCounter = reinterpret_cast<uintptr_t>(addresses_[i]);
            Dl_info info{};
            const bool known = dladdr(addresses_[i], &info) != 0;
            if (known && info.dli_fname != nullptr) {
                frame.module = info.dli_fname;
                frame.moduleBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
            } else {
                frame.module = "unknown";
            }
            if (resolveNames) {
                try {
                    Resolver::resolve(frame);
                } catch (const std::exception&) {
                    // the frame keeps what dladdr gave
                }
            }
            if (frame.symbolAddress == 0 && known && info.dli_saddr != nullptr && info.dli_sname != nullptr) {
                frame.symbol = resolveNames ? demangle(info.dli_sname) : std::string(info.dli_sname);
                frame.symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
            }
            frames.push_back(std::move(frame));
        }
        return frames;
    }

private:
    // Walks the stack with unw_step rather than unw_backtrace: the latter keeps a
    // per-thread cache whose thread-exit destructor lives in libunwind, which
    // breaks threads under ThreadSanitizer and after libunwind is unloaded with
    // a dlclose'd library.
    static __attribute__((always_inline)) inline int captureReturnAddresses(void** buffer, int capacity) {
        unw_context_t context;
        unw_cursor_t cursor;
        if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return 0;
        int captured = 0;
        while (captured < capacity) {
            unw_word_t ip = 0;
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
            buffer[captured++] = reinterpret_cast<void*>(ip);
            if (unw_step(&cursor) <= 0) break;
        }
        return captured;
    }

    static std::string demangle(const char* name) { return util::demangle(name); }

    void** addresses_;
    int count_;
    int skipCount_;
};

}  // namespace stacktrace
}  // namespace util
