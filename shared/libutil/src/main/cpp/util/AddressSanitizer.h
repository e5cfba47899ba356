// Tells whether this compilation runs under the address sanitizer (gcc and
// clang say it apart): KESTROVA_ADDRESS_SANITIZER is then defined. Code that
// keeps freed memory for reuse turns that off there, so that a use after free
// is still caught, and the leak checker is told what is kept on purpose.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_ADDRESS_SANITIZER 1
#endif
#endif
