#include "dumpproc/CoreHandle.h"

#include <libunwind-coredump.h>

#include "dumpproc/DumpPaths.h"
#include "dumpproc/FileOperations.h"

namespace dumpproc {

std::unique_ptr<CoreHandle> CoreHandle::open(const std::string& path, std::string& error) {
    std::unique_ptr<CoreHandle> core(new CoreHandle());
    if (!dumpproc_readCoreNotes(path, core->notes_, error)) return nullptr;
    core->addressSpace_ = unw_create_addr_space(&_UCD_accessors, 0);
    if (core->addressSpace_ == nullptr) {
        error = "unw_create_addr_space failed";
        return nullptr;
    }
    core->core_ = _UCD_create(path.c_str());
    if (core->core_ == nullptr) {
        error = "_UCD_create failed for " + path;
        return nullptr;
    }
    return core;
}

CoreHandle::~CoreHandle() {
    if (core_ != nullptr) _UCD_destroy(core_);
    if (addressSpace_ != nullptr) unw_destroy_addr_space(addressSpace_);
}

void CoreHandle::setSysroot(const std::string& sysroot) { sysroot_ = sysroot; }

bool CoreHandle::addBackingFileAtVaddr(uint64_t start, const std::string& path) {
    std::string file = dumpproc_prefixPath(sysroot_, path);
    if (dumpproc_getElfClass(file) == 0) return false;
    return _UCD_add_backing_file_at_vaddr(core_, static_cast<unsigned long>(start), file.c_str()) >= 0;
}

int CoreHandle::attachListedFiles() {
    int attached = 0;
    for (const MappedModule& module : notes_.files) {
        if (module.pageOffset == 0 && addBackingFileAtVaddr(module.start, module.path)) ++attached;
    }
    return attached;
}

int CoreHandle::threadCount() const { return _UCD_get_num_threads(core_); }

bool CoreHandle::selectThread(int index) {
    if (index < 0 || index >= threadCount()) return false;
    _UCD_select_thread(core_, index);
    return true;
}

int CoreHandle::readWord(uint64_t address, uint64_t& value) const {
    unw_word_t word = 0;
    int result = _UCD_access_mem(addressSpace_, static_cast<unw_word_t>(address), &word, 0, core_);
    if (result == 0) value = word;
    return result;
}

bool CoreHandle::procedureName(uint64_t ip, std::string& name, uint64_t& offset) const {
    char buffer[4000];
    unw_word_t procedureOffset = 0;
    if (_UCD_get_proc_name(addressSpace_, static_cast<unw_word_t>(ip), buffer, sizeof buffer, &procedureOffset,
                           core_) != 0) {
        return false;
    }
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
    offset = procedureOffset;
    return true;
}

}  // namespace dumpproc
