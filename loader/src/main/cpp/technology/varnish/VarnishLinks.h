// The home and agent links of one Varnish master: the first process of a
// master records its installation home and its own library path as symbolic
// links in a private directory keyed by the master's process id, and later
// processes of that master reuse what the links point to, so that all of them
// run the same installation even when Varnish loads a renamed copy of the
// loader. Stateless functions; the loader's constructor thread.
#pragma once

#include <optional>
#include <string>

namespace technology {
namespace varnish {

// What setting the links up found: one line (ending in a line feed) per step,
// and whether the agent must not start.
struct VarnishLinkReport {
    std::string text;
    bool abortAgentStart = false;

    void add(const std::string& line) { text += line + "\n"; }
};

// Removes stale links, then reuses or records the home and the agent library
// path of the parent process (setting QV_HOME and QV_ORIGINAL_AGENTPATH when
// reusing). Throws util::AprException when the temporary directory, the own
// library path or the link directory cannot be read.
VarnishLinkReport setUpVarnishLinks();

// Unlinks "<kind>-<pid>" entries whose process is gone, in a safe link
// directory only. Throws util::AprException when reading the directory fails.
void removeStaleVarnishLinks();
// The link's target when the link exists in a safe directory, else nothing.
std::optional<std::string> readLinkChecked(const std::string& link, VarnishLinkReport& report);
// Creates the link directory (0755) when missing and the link in it, only
// when that directory is safe.
void createLinkChecked(const std::string& link, const std::string& target, VarnishLinkReport& report);
// A directory itself (no symbolic link) owned by the real user and writable
// by nobody else.
bool isSafeLinkDirectory(const std::string& directory, VarnishLinkReport& report);

std::string getVarnishLinkDirectory();
std::string getVarnishHomeLinkPath();
std::string getVarnishAgentLinkPath();

// Whether the path names one of the loader's or the Varnish agent's libraries.
bool isAgentLibraryPath(const std::string& path);
// Equal base names, or an own base name of a VMOD copy ("_vmod_kestrovavarnish...").
bool isSameAgentLibraryName(const std::string& ownPath, const std::string& storedPath);
// Equal MD5 digests of the two files; throws util::AprException when one cannot be read.
bool haveSameMd5(const std::string& first, const std::string& second);

}  // namespace varnish
}  // namespace technology
