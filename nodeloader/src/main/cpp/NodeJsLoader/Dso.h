// One library loaded by path for the length of one getLoaderInfo call: its
// pool and handle. Destruction unloads the library, then destroys the pool.
// Owned by the call on the JavaScript thread.
#pragma once

#include <apr_dso.h>

#include <memory>
#include <string>

namespace util {
class AprPool;
}

namespace NodeJsLoader {

class Dso {
public:
    // Loads the library (dlopen with RTLD_NOW and RTLD_GLOBAL). Throws
    // std::runtime_error "NodeJsLoader: ..." for an empty path, a library that
    // others may write (or whose folders they may), a pool that cannot be
    // created or a library that does not load.
    explicit Dso(const std::string& path);
    ~Dso();
    Dso(const Dso&) = delete;
    Dso& operator=(const Dso&) = delete;

    // The address of the symbol. Throws std::logic_error without a loaded
    // library, std::runtime_error for a missing or null symbol.
    void* symbol(const char* name);

private:
    std::string path_;
    std::unique_ptr<util::AprPool> pool_;
    apr_dso_handle_t* handle_;
};

// APR's text of the status, " (", the status, ")".
std::string aprErrorText(apr_status_t status);

}  // namespace NodeJsLoader
