// The module record a Zend engine asks an extension for, laid out as the
// engine reads it (168 bytes on x86-64). The loader only fills the identity
// members; everything else stays zero (no functions, hooks or globals).
#pragma once

#include <cstddef>

namespace technology {
namespace php {

struct ZendModuleEntry {
    unsigned short size;
    unsigned int zend_api;
    unsigned char zend_debug;
    unsigned char zts;
    const void* ini_entry;
    const void* deps;
    const char* name;
    const void* functions;
    void* module_startup_func;
    void* module_shutdown_func;
    void* request_startup_func;
    void* request_shutdown_func;
    void* info_func;
    const char* version;
    std::size_t globals_size;
    void* globals_ptr;
    void* globals_ctor;
    void* globals_dtor;
    void* post_deactivate_func;
    int module_started;
    unsigned char type;
    void* handle;
    int module_number;
    const char* build_id;
};

static_assert(sizeof(ZendModuleEntry) == 168, "the engine reads 168 bytes");
static_assert(offsetof(ZendModuleEntry, zend_api) == 4, "zend_api");
static_assert(offsetof(ZendModuleEntry, name) == 32, "name");
static_assert(offsetof(ZendModuleEntry, version) == 88, "version");
static_assert(offsetof(ZendModuleEntry, build_id) == 160, "build_id");

}  // namespace php
}  // namespace technology
