#include "util/GlobalSymbol.h"

#include <apr_dso.h>

#include "util/AprPool.h"

namespace util {

bool findGlobalSymbol(const char* name, void** address) {
    if (name == nullptr || address == nullptr) return false;
    AprPool pool;
    apr_dso_handle_t* scope = nullptr;
    // No path opens the process's own global scope.
    if (apr_dso_load(&scope, nullptr, pool.get()) != APR_SUCCESS || scope == nullptr) return false;
    apr_dso_handle_sym_t symbol = nullptr;
    const bool found = apr_dso_sym(&symbol, scope, name) == APR_SUCCESS && symbol != nullptr;
    (void)apr_dso_unload(scope);
    if (found) *address = symbol;
    return found;
}

}  // namespace util
