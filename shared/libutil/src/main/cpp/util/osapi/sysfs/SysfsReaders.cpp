/*
 * Adds the /sys prefix to a relative path and leaves the reading to the whole-file reader of
 * procfs.
 */
#include "util/osapi/sysfs/SysfsReaders.h"

#include "util/osapi/procfs/ProcReaders.h"

namespace util {
namespace osapi {
namespace sysfs {

Result readSysfsFile(std::string& text, const std::string& relativePath, const std::string& root) {
    return procfs::readWholeFile(text, root + "/sys/" + relativePath);
}

Result readSysfsFile(std::vector<std::string>& list, const std::string& relativePath, const ListParser& parser,
                     const std::string& root) {
    list.clear();
    std::string text;
    Result result = readSysfsFile(text, relativePath, root);
    // Runs on success only, so the list stays empty when the file cannot be read.
    if (result.isSuccess()) parser(list, text);
    return result;
}

}  // namespace sysfs
}  // namespace osapi
}  // namespace util
