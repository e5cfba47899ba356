/*
 * Maps a whole file for reading through APR and keeps the mapping until the object is destroyed.
 * The work sits in Impl, which uses the caller's pool or, without one, starts APR and owns a pool.
 * Teardown runs in reverse: mapping, pool, then APR.
 */
#include "util/file/MMap.h"

#include <apr_file_io.h>
#include <apr_general.h>
#include <apr_mmap.h>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace file {

class MMap::Impl {
public:
    // A pool passed in must outlive this object, because the mapping's record is allocated from
    // it.
    Impl(const std::string& path, apr_pool_t* pool) {
        if (pool == nullptr) {
            AprException::check(apr_initialize());
            aprInitialized_ = true;
            try {
                ownPool_ = std::make_unique<AprPool>();
            } catch (...) {
                // The destructor does not run when a constructor throws, so the successful
                // apr_initialize has to be balanced here.
                apr_terminate();
                throw;
            }
            pool = ownPool_->get();
        }
        try {
            map(path, pool);
        } catch (...) {
            // The own pool closes the file and drops a partial mapping.
            ownPool_.reset();
            if (aprInitialized_) apr_terminate();
            throw;
        }
    }

    ~Impl() {
        // The mapping goes before the pool that holds its record.
        if (mapping_ != nullptr) apr_mmap_delete(mapping_);
        ownPool_.reset();
        if (aprInitialized_) apr_terminate();
    }

    const void* data() const { return mapping_->mm; }
    size_t size() const { return size_; }

private:
    void check(apr_status_t status, const std::string& path) {
        if (status == APR_SUCCESS) return;
        // Keeps the status in the exception beside the text, so a catcher can still tell the
        // causes apart.
        AprException exception(fileErrorText(path) + ": " + aprErrorText(status), status);
        throwWithLocation(exception, __PRETTY_FUNCTION__, __FILE__, __LINE__, 0);
    }

    void map(const std::string& path, apr_pool_t* pool) {
        apr_file_t* file = nullptr;
        check(apr_file_open(&file, path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool), path);
        apr_finfo_t info;
        apr_status_t status = apr_file_info_get(&info, APR_FINFO_SIZE, file);
        apr_mmap_t* mapping = nullptr;
        if (status == APR_SUCCESS) {
            status = apr_mmap_create(&mapping, file, 0, static_cast<apr_size_t>(info.size), APR_MMAP_READ, pool);
        }
        // The mapping stays valid without the file.
        apr_file_close(file);
        // Checked only after the close, so a failed size query or mapping does not leave the file
        // open in a caller's pool.
        check(status, path);
        mapping_ = mapping;
        size_ = static_cast<size_t>(info.size);
    }

    bool aprInitialized_ = false;
    std::unique_ptr<AprPool> ownPool_;
    apr_mmap_t* mapping_ = nullptr;
    size_t size_ = 0;
};

MMap::MMap(const std::string& path, apr_pool_t* pool) : impl_(new Impl(path, pool)) {}

MMap::~MMap() = default;

const void* MMap::getData() const { return impl_->data(); }

size_t MMap::getSize() const { return impl_->size(); }

}  // namespace file
}  // namespace util
