// Prints the code page of the locale the environment selects, as a host
// process that calls setlocale sees it.
#include <clocale>
#include <cstdio>
#include <exception>

#include "util/CharsetHelper.h"

int main() {
    std::setlocale(LC_ALL, "");
    try {
        std::printf("%d\n", util::CharsetHelper().getSystemCodepage());
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
