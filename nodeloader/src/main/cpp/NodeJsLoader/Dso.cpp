/*
 * Maps one library by path and hands out its symbols. The constructor checks the path, creates the
 * pool and then loads, and throws when one of these steps fails, so a constructed object holds a
 * loaded handle. The handle is pool memory, so unloading has to come before the pool goes.
 * Addresses from symbol hold only while the object lives.
 */
#include "NodeJsLoader/Dso.h"

#include <new>
#include <stdexcept>

#include "util/AprErrorText.h"
#include "util/AprPool.h"
#include "util/TrustedFile.h"

namespace NodeJsLoader {

std::string aprErrorText(apr_status_t status) { return util::aprErrorTextWithCode(status); }

Dso::Dso(const std::string& path) : path_(path), handle_(nullptr) {
    if (path.empty()) throw std::runtime_error("NodeJsLoader: Invalid path to DSO");
    // Code that another user could have replaced is never mapped: the file and
    // its folders from the home (above its "agent/" folder) down.
    const std::size_t agentFolder = path_.rfind("/agent/");
    // For "/opt/x/agent/bin/l.so" the last "/agent/" starts at index 6, so "/opt/x" is passed as
    // the home; without such a folder it is an empty string.
    const std::string why = util::file::whyUntrustedWithin(
        path_, {agentFolder == std::string::npos ? std::string() : path_.substr(0, agentFolder)});
    if (!why.empty()) throw std::runtime_error("NodeJsLoader: Failed to load DSO " + path_ + ": " + why);
    try {
        pool_.reset(new util::AprPool());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("NodeJsLoader: Failed to create pool: " + aprErrorText(APR_ENOMEM));
    }
    apr_status_t status = apr_dso_load(&handle_, path_.c_str(), pool_->get());
    if (status != APR_SUCCESS) {
        char text[256] = "";
        // The reason is read through the handle, so it is copied into text before the pool is
        // reset.
        apr_dso_error(handle_, text, sizeof text);
        std::string dynamicLoaderText(text);
        handle_ = nullptr;
        pool_.reset();
        throw std::runtime_error("NodeJsLoader: Failed to load DSO " + path_ + ": " + aprErrorText(status) + " - " +
                                 dynamicLoaderText);
    }
}

Dso::~Dso() {
    if (handle_ != nullptr) {
        // The pool's clean-up would unload it as well; unloading first keeps the order plain.
        (void)apr_dso_unload(handle_);
        handle_ = nullptr;
    }
    pool_.reset();
}

void* Dso::symbol(const char* name) {
    if (handle_ == nullptr) throw std::logic_error("NodeJsLoader: no DSO loaded");
    apr_dso_handle_sym_t address = nullptr;
    apr_status_t status = apr_dso_sym(&address, handle_, name);
    // A lookup can succeed with a null address; treating it as missing keeps callers from jumping
    // to address 0.
    if (status == APR_SUCCESS && address == nullptr) status = APR_ESYMNOTFOUND;
    if (status != APR_SUCCESS) {
        throw std::runtime_error(std::string("NodeJsLoader: Failed to get symbol ") + name + " from " + path_ + ": " +
                                 aprErrorText(status));
    }
    return reinterpret_cast<void*>(address);
}

}  // namespace NodeJsLoader
