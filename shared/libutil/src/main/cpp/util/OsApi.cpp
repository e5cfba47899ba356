/*
 * Builds the Linux and POSIX modules behind the interfaces and hands them this object as their way
 * to the log and the root directory.
 */
#include "util/OsApi.h"

#include "util/osapi/linux/Disk.h"
#include "util/osapi/linux/Memory.h"
#include "util/osapi/linux/Network.h"
#include "util/osapi/linux/ia32/Cpu.h"
#include "util/osapi/posix/Library.h"
#include "util/osapi/posix/Process.h"
#include "util/osapi/posix/System.h"
#include "util/osapi/posix/Thread.h"

namespace util {

boost::shared_ptr<OsApi> OsApi::create(FlagRegistry* flagRegistry, Log* log, const FlagRegistry::BoolHandle& debugFlag,
                                       const std::string& root) {
    return boost::shared_ptr<OsApi>(new OsApi(flagRegistry, log, debugFlag, root));
}

OsApi::OsApi(FlagRegistry* flagRegistry, Log* log, const FlagRegistry::BoolHandle& debugFlag, const std::string& root)
    : osapi::ConfigDebugLogger(flagRegistry, log, debugFlag), root_(root) {
    // The modules receive a pointer to an object still under construction: the logger base and
    // root_ are ready, modules created further down are still null.
    cpu_.reset(new osapi::linux::ia32::Cpu(this));
    disk_.reset(new osapi::linux::Disk(this));
    library_.reset(new osapi::posix::Library(this));
    memory_.reset(new osapi::linux::Memory(this));
    network_.reset(new osapi::linux::Network(this));
    process_.reset(new osapi::posix::Process(this));
    system_.reset(new osapi::posix::System(this));
    thread_.reset(new osapi::posix::Thread(this));
}

// Defined here because the header only forward-declares the interfaces, and deleting them needs
// the complete types. The logger base outlives the modules.
OsApi::~OsApi() {
    thread_.reset();
    system_.reset();
    process_.reset();
    network_.reset();
    memory_.reset();
    library_.reset();
    disk_.reset();
    cpu_.reset();
}

}  // namespace util
