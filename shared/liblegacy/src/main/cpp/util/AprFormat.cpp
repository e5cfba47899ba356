#include "util/AprFormat.h"

#include <cstdint>
#include <cstring>

#include <apr_strings.h>

namespace util {

namespace {

// On LP64 Linux every C length modifier but "hh" and "h" names a 64-bit
// argument, which APR reads with 'l'.
static_assert(sizeof(long long) == sizeof(long), "ll is read as l");
static_assert(sizeof(size_t) == sizeof(long), "z is read as l");
static_assert(sizeof(intmax_t) == sizeof(long), "j is read as l");
static_assert(sizeof(ptrdiff_t) == sizeof(long), "t is read as l");

bool isFlagOrWidth(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '*' || c == '.' || (c >= '1' && c <= '9');
}

// Rewrites the format into out (at least as large as the format, since no
// rewrite makes it longer) and tells whether anything changed.
bool rewrite(const char* format, char* out) {
    bool changed = false;
    const char* in = format;
    while (*in != '\0') {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        *out++ = *in++;
        while (isFlagOrWidth(*in)) *out++ = *in++;
        if ((in[0] == 'h' && in[1] == 'h') || (in[0] == 'l' && in[1] == 'l')) {
            *out++ = in[0] == 'h' ? 'h' : 'l';
            in += 2;
            changed = true;
        } else if (*in == 'j' || *in == 'z' || *in == 't') {
            *out++ = 'l';
            ++in;
            changed = true;
        }
        // The conversion itself (or "%%"), copied as it is.
        if (*in != '\0') *out++ = *in++;
    }
    *out = '\0';
    return changed;
}

}  // namespace

int aprVsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    if (format == nullptr) format = "";
    const size_t length = std::strlen(format);
    char local[256];
    std::string heap;
    char* rewritten = local;
    if (length >= sizeof local) {
        heap.resize(length + 1);
        rewritten = &heap[0];
    }
    const char* used = rewrite(format, rewritten) ? rewritten : format;
    return apr_vsnprintf(buffer, size, used, arguments);
}

std::string aprFormatOf(const char* format) {
    std::string out(std::strlen(format) + 1, '\0');
    rewrite(format, &out[0]);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace util
