#include "util/GlobalSymbol.h"

#include <apr_dso.h>

#include <new>

#include "util/AprPool.h"

namespace util {

bool findGlobalSymbol(const char* name, void** address) noexcept {
    *address = nullptr;
    try {
        // The scope's handle lives in a pool of its own, which closes it.
        AprPool pool;
        apr_dso_handle_t* scope = nullptr;
        if (apr_dso_load(&scope, nullptr, pool.get()) != APR_SUCCESS) return false;
        apr_dso_handle_sym_t symbol = nullptr;
        const bool found = apr_dso_sym(&symbol, scope, name) == APR_SUCCESS && symbol != nullptr;
        if (found) *address = reinterpret_cast<void*>(symbol);
        (void)apr_dso_unload(scope);
        return found;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace util
