/*
 * Two independent queries to the dynamic linker: from a name to its address through APR, and from
 * an address to its object's size through the ELF symbol entry. Both report failure as false.
 * findGlobalSymbol clears its output before searching, while getDataSymbolSize writes the size
 * only on success.
 */
#include "util/GlobalSymbol.h"

#include <apr_dso.h>
#include <dlfcn.h>
#include <link.h>

#include <new>

#include "util/AprPool.h"

namespace util {

bool findGlobalSymbol(const char* name, void** address) noexcept {
    if (address == nullptr) return false;
    *address = nullptr;
    if (name == nullptr) return false;
    try {
        // The scope's handle lives in a pool of its own, which closes it.
        AprPool pool;
        apr_dso_handle_t* scope = nullptr;
        // No path opens the process's own global scope.
        if (apr_dso_load(&scope, nullptr, pool.get()) != APR_SUCCESS || scope == nullptr) return false;
        apr_dso_handle_sym_t symbol = nullptr;
        // A symbol that resolves to null counts as missing, so true always comes with a usable
        // address.
        const bool found = apr_dso_sym(&symbol, scope, name) == APR_SUCCESS && symbol != nullptr;
        if (found) *address = reinterpret_cast<void*>(symbol);
        (void)apr_dso_unload(scope);
        return found;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool getDataSymbolSize(const void* address, std::size_t* size) {
    Dl_info info;
    void* entry = nullptr;
    // dladdr1 also matches addresses inside an object, hence the comparison with the symbol's own
    // start.
    if (address == nullptr || dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
        info.dli_saddr != address) {
        return false;
    }
    const ElfW(Sym)* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (ELF64_ST_TYPE(symbol->st_info) != STT_OBJECT) return false;
    *size = static_cast<std::size_t>(symbol->st_size);
    return true;
}

}  // namespace util
