// The record of one file-system object: the path it was found under (the
// listed directory, or the queried path itself) and APR's information about
// it. Accessors refuse fields APR did not fill (std::runtime_error). A plain
// value owned by its reader; the name stays valid as long as the pool that
// filled the information.
#pragma once

#include <string>

#include <apr_file_info.h>

namespace util {

class DirectoryEntry {
public:
    DirectoryEntry() : info_() {}
    DirectoryEntry(const std::string& path, const apr_finfo_t& info) : path_(path), info_(info) {}

    const std::string& getPath() const { return path_; }
    std::string getName() const;
    apr_filetype_e getType() const;
    apr_off_t getSize() const;
    apr_time_t getChangeTime() const;
    apr_time_t getModificationTime() const;
    bool isDirectory() const { return getType() == APR_DIR; }
    bool isRegularFile() const { return getType() == APR_REG; }
    // The normalised path, '/' and name.
    std::string getFullPath() const;
    const apr_finfo_t& getFileInfo() const { return info_; }

private:
    std::string path_;
    apr_finfo_t info_;
};

}  // namespace util
