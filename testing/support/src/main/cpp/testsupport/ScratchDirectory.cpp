/*
 * Makes a uniquely named directory, creates files and directories below it, and removes the tree
 * in the destructor. Both creating methods first build missing parents through one helper. A
 * failed creation throws with the path, while removal ignores errors and goes on with the
 * remaining entries. The two file functions at the end take any path and need no scratch
 * directory.
 */
#include "testsupport/ScratchDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "testsupport/TestPlaces.h"

namespace testsupport {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " '" + path + "' failed: errno " + std::to_string(errno));
}

// Removes a tree without following symbolic links out of it; directories are
// made accessible first, since tests take rights away to provoke failures.
void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        // The names are collected and the listing closed before anything is removed, so entries do
        // not vanish during readdir and a deep tree holds one listing open at a time.
        std::vector<std::string> names;
        if (DIR* listing = opendir(path.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(listing);
        }
        for (const std::string& name : names) removeTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// For "a/b/c.txt" this makes a and a/b and leaves the last part to the caller; a name without a
// slash makes nothing. A parent that already exists keeps its mode.
void makeParents(const std::string& root, const std::string& relative, mode_t mode) {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        const std::string directory = root + "/" + relative.substr(0, slash);
        if (mkdir(directory.c_str(), mode) == 0) {
            // mkdir's mode is cut by the umask: 0777 under a umask of 022 gives 0755 until this
            // chmod.
            if (chmod(directory.c_str(), mode) != 0) fail("chmod", directory);
        } else if (errno != EEXIST) {
            fail("mkdir", directory);
        }
    }
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& stem, mode_t mode)
    : ScratchDirectory(temporaryDirectory(), stem, mode) {}

ScratchDirectory::ScratchDirectory(const std::string& parent, const std::string& stem, mode_t mode) : owner_(getpid()) {
    std::string pattern = parent + "/" + stem + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
    if (mkdtemp(&pattern[0]) == nullptr) fail("mkdtemp", pattern);
    path_ = pattern;
    if (chmod(path_.c_str(), mode) != 0) {
        removeTree(path_);
        fail("chmod", path_);
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (getpid() == owner_) removeTree(path_);
}

std::string ScratchDirectory::write(const std::string& relative, const std::string& content) const {
    makeParents(path_, relative, 0700);
    const std::string file = at(relative);
    writeFile(file, content);
    return file;
}

std::string ScratchDirectory::makeDirectory(const std::string& relative, mode_t mode) const {
    // The mask keeps the set-id and sticky bits off the parents: 01777 gives them 0777, while the
    // directory itself gets 01777.
    makeParents(path_, relative, mode & 0777);
    const std::string directory = at(relative);
    if (mkdir(directory.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir", directory);
    if (chmod(directory.c_str(), mode) != 0) fail("chmod", directory);
    return directory;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered data may reach the disk only at close, so the check comes after it; a failed open
    // shows up there too.
    out.close();
    if (!out) throw std::runtime_error("writing '" + path + "' failed");
}

}  // namespace testsupport
