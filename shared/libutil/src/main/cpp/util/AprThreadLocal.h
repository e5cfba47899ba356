// A thread-local slot over an APR thread key: each thread sees its own value
// of T (null until it sets one). The key's destructor deletes a thread's value
// when that thread ends. The owner creates and destroys the slot; get and set
// may be called from any thread and only touch the calling thread's value.
#pragma once

#include <apr_thread_proc.h>

#include <boost/noncopyable.hpp>

#include "util/AprException.h"
#include "util/AprPool.h"

namespace util {

template <class T>
class AprThreadLocal : private boost::noncopyable {
public:
    // parent: the pool the key lives in a child of (a root pool when null).
    // Requires: parent outlives this object. Throws util::AprException when the
    // key cannot be created, std::bad_alloc without memory.
    explicit AprThreadLocal(apr_pool_t* parent) : pool_(parent), key_(nullptr) {
        AprException::check(apr_threadkey_private_create(&key_, &destroyValue, pool_.get()),
                            "apr_threadkey_private_create");
    }

    // Deletes the calling thread's value, then the key. Values that other
    // threads still hold are left to them: the key is gone, so nothing would
    // ever reach them again; owners destroy the slot when their threads ended.
    ~AprThreadLocal() {
        delete get();
        (void)apr_threadkey_private_set(nullptr, key_);
        (void)apr_threadkey_private_delete(key_);
    }

    // The calling thread's value; null when unset.
    T* get() const {
        void* value = nullptr;
        if (apr_threadkey_private_get(&value, key_) != APR_SUCCESS) return nullptr;
        return static_cast<T*>(value);
    }

    // Stores the calling thread's value; the slot owns it from now on (the
    // previous value is not deleted: the caller took it with get). Returns
    // false when APR refused, and the caller keeps value.
    [[nodiscard]] bool set(T* value) { return apr_threadkey_private_set(value, key_) == APR_SUCCESS; }

private:
    static void destroyValue(void* value) { delete static_cast<T*>(value); }

    AprSubPool pool_;
    apr_threadkey_t* key_;
};

}  // namespace util
