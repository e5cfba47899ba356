// Thread function shared by the stack-size test and its helper program: stores
// the stack size the new thread really got.
#pragma once

#include <apr_thread_proc.h>
#include <pthread.h>

#include <cstddef>

inline void* APR_THREAD_FUNC reportThreadStackSize(apr_thread_t* thread, void* result) {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    *static_cast<size_t*>(result) = size;
    apr_thread_exit(thread, APR_SUCCESS);
    return nullptr;
}
