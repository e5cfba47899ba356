// The directive file parser over arbitrary bytes, with its log lines formatted.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/config/DirectiveFile.h"
#include "util/Log.h"

namespace {

class FormattingLog : public util::Log {
public:
    FormattingLog() : util::Log(LOG_FINEST) {}
    void log(int, const char*) override {}
    void vlog(int, const char* format, va_list arguments) override {
        char buffer[256];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FormattingLog log;
    agent::config::DirectiveFile file;
    file.parseText(std::string(reinterpret_cast<const char*>(data), size), "standalone.conf", &log);
    for (const agent::config::Directive* d = file.getRoot()->getFirstChild(); d != nullptr; d = d->getNextSibling()) {
        static_cast<void>(file.getRoot()->find(d->getKey().c_str()));
    }
    return 0;
}
