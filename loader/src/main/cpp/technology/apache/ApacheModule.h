// The records an Apache httpd 2.x reads from a module, laid out as httpd reads
// them on x86-64: the module record (104 bytes), a directive row and the
// server's revision. The loader fills them; httpd and the Apache agent read them.
#pragma once

#include <cstddef>

namespace technology {
namespace apache {

struct ApacheCommand;

// Hook registration: httpd passes its configuration pool.
using RegisterHooks = void (*)(void* pool);
// A one-argument directive's handler: (directive parameters, per-directory
// configuration, argument); an error text or null.
using TakeOneHandler = const char* (*)(void* parameters, void* directoryConfiguration, const char* argument);

struct ApacheModule {
    int version;
    int minor_version;
    int module_index;
    const char* name;
    void* dynamic_load_handle;
    ApacheModule* next;
    unsigned long magic;
    void* rewrite_args;
    void* create_dir_config;
    void* merge_dir_config;
    void* create_server_config;
    void* merge_server_config;
    const ApacheCommand* cmds;
    RegisterHooks register_hooks;
};

struct ApacheCommand {
    const char* name;
    TakeOneHandler handler;
    void* cmd_data;
    int req_override;
    int args_how;
    const char* errmsg;
};

struct ApacheRevision {
    int major;
    int minor;
    int patch;
    const char* add_string;
};

static_assert(sizeof(ApacheModule) == 104, "httpd reads 104 bytes");
static_assert(offsetof(ApacheModule, magic) == 40, "magic");
static_assert(offsetof(ApacheModule, cmds) == 88, "cmds");
static_assert(offsetof(ApacheModule, register_hooks) == 96, "register_hooks");
static_assert(sizeof(ApacheCommand) == 40, "command rows");

}  // namespace apache
}  // namespace technology
