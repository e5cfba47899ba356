#include "technology/varnish/VarnishLinks.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "technology/LoaderConfigurationFile.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/FlagRegistry.h"
#include "util/MD5.h"
#include "util/Path.h"

namespace technology {
namespace varnish {

namespace {

const std::size_t LINK_BUFFER_SIZE = 4096;

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ownLibraryPath() {
    std::string path;
    util::AprException::check(Bootstrap::getLoaderPath(path), "own library path");
    return path;
}

std::string errnoText() { return std::to_string(errno); }

}  // namespace

std::string getVarnishLinkDirectory() {
    util::AprPool pool;
    const char* temporary = nullptr;
    util::AprException::check(apr_temp_dir_get(&temporary, pool.get()), "temporary directory");
    return std::string(temporary) + "/kestrovavarnish." + std::to_string(::getuid());
}

std::string getVarnishHomeLinkPath() { return getVarnishLinkDirectory() + "/home-" + std::to_string(::getppid()); }

std::string getVarnishAgentLinkPath() { return getVarnishLinkDirectory() + "/agent-" + std::to_string(::getppid()); }

bool isAgentLibraryPath(const std::string& path) {
    return path.find("kestrovaloader") != std::string::npos || path.find("kestrovavarnish") != std::string::npos;
}

bool isSameAgentLibraryName(const std::string& ownPath, const std::string& storedPath) {
    const std::string own = baseName(ownPath);
    return own == baseName(storedPath) || own.rfind("_vmod_kestrovavarnish", 0) == 0;
}

bool haveSameMd5(const std::string& first, const std::string& second) {
    util::AprPool pool;
    md5_digest_t firstDigest;
    md5_digest_t secondDigest;
    util::File::md5(first, pool.get(), firstDigest);
    util::File::md5(second, pool.get(), secondDigest);
    return std::memcmp(firstDigest, secondDigest, sizeof firstDigest) == 0;
}

bool isSafeLinkDirectory(const std::string& directory, VarnishLinkReport& report) {
    struct stat info;
    if (::lstat(directory.c_str(), &info) != 0) {
        report.add("Cannot read file status of " + directory + " (errno = " + errnoText() + ")");
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> readLinkChecked(const std::string& link, VarnishLinkReport& report) {
    {
        util::AprPool pool;
        if (!util::Path::exists(link, pool.get())) return std::nullopt;
    }
    std::string directory, name, extension;
    util::Path::split(link, directory, name, extension);
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (!isSafeLinkDirectory(directory, report)) {
        report.add("Abort reading the symlink " + link + " due to suspicious link location -- Verification of the " +
                   "link location (" + directory + ") failed");
        return std::nullopt;
    }
    char target[LINK_BUFFER_SIZE];
    const ssize_t length = ::readlink(link.c_str(), target, LINK_BUFFER_SIZE - 1);
    if (length < 0) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

void createLinkChecked(const std::string& link, const std::string& target, VarnishLinkReport& report) {
    const std::string directory = getVarnishLinkDirectory();
    struct stat info;
    if (::lstat(directory.c_str(), &info) != 0 && ::mkdir(directory.c_str(), 0755) != 0) {
        report.add("Cannot create directory " + directory + " (errno = " + errnoText() + ")");
        return;
    }
    if (!isSafeLinkDirectory(directory, report)) {
        report.add("Abort creating the symlink " + link + " to " + target + " due to suspicious link location -- " +
                   "Verification of the link location (" + directory + ") failed");
        return;
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        report.add("Cannot create symlink " + link + " to " + target + " (errno = " + errnoText() + ")");
    }
}

void removeStaleVarnishLinks() {
    const std::string directory = getVarnishLinkDirectory();
    VarnishLinkReport ignored;
    // Only the user's own directory is cleaned: unlinking in a foreign one
    // would let its owner choose what this process removes.
    if (!isSafeLinkDirectory(directory, ignored)) return;
    util::AprPool pool;
    apr_dir_t* dir = nullptr;
    if (apr_dir_open(&dir, directory.c_str(), pool.get()) != APR_SUCCESS) return;
    apr_finfo_t entry;
    apr_status_t status;
    std::vector<std::string> stale;
    while ((status = apr_dir_read(&entry, APR_FINFO_NAME, dir)) == APR_SUCCESS || status == APR_INCOMPLETE) {
        if (entry.name == nullptr) continue;
        const std::string name = entry.name;
        const std::size_t hyphen = name.find('-');
        if (hyphen == std::string::npos || name.find('-', hyphen + 1) != std::string::npos) continue;
        if (!util::Path::exists("/proc/" + name.substr(hyphen + 1), pool.get())) stale.push_back(name);
    }
    (void)apr_dir_close(dir);
    if (!APR_STATUS_IS_ENOENT(status)) throw util::AprException(status, "reading " + directory);
    for (const std::string& name : stale) (void)::unlink((directory + "/" + name).c_str());
}

VarnishLinkReport setUpVarnishLinks() {
    VarnishLinkReport report;
    removeStaleVarnishLinks();
    const std::string homeLink = getVarnishHomeLinkPath();
    const std::string agentLink = getVarnishAgentLinkPath();
    const std::optional<std::string> storedHome = readLinkChecked(homeLink, report);

    util::FlagRegistry flagRegistry;
    agent::Configuration configuration(nullptr, agent::AGENT_TYPE_VARNISH, &flagRegistry);
    configuration.setAgentName(util::String("kestrovavarnish"));
    readLoaderConfiguration(nullptr, configuration);

    if (storedHome) {
        report.add("Reusing home path stored before: " + *storedHome);
        (void)util::environment::setenv("QV_HOME", storedHome->c_str(), 1);
    } else {
        util::AprPool pool;
        const std::string home = configuration.getHomeDirectory(pool.get()).toStdString();
        report.add("Retaining home path: " + home);
        createLinkChecked(homeLink, home, report);
    }

    const std::optional<std::string> storedAgent = readLinkChecked(agentLink, report);
    if (!storedAgent) {
        const std::string own = ownLibraryPath();
        report.add("Retaining agent path: " + own);
        createLinkChecked(agentLink, own, report);
        return report;
    }
    if (!isAgentLibraryPath(*storedAgent)) {
        report.add(
            "Aborting agent start due to a suspicious agent link -- The symbolic link for agent path "
            "(determined from " +
            agentLink + ") doesn't point to a kestrova library (" + *storedAgent + ")");
        report.abortAgentStart = true;
        return report;
    }
    const std::string own = ownLibraryPath();
    if (isSameAgentLibraryName(own, *storedAgent) && !haveSameMd5(*storedAgent, own)) {
        report.add("Aborting agent start due to an inconsistent installation -- MD5 checksums of " + *storedAgent +
                   " (determined from " + agentLink + ") and " + own + " don't match");
        report.abortAgentStart = true;
        return report;
    }
    report.add("Reusing agent path stored before: " + *storedAgent);
    (void)util::environment::setenv("QV_ORIGINAL_AGENTPATH", storedAgent->c_str(), 1);
    return report;
}

}  // namespace varnish
}  // namespace technology
