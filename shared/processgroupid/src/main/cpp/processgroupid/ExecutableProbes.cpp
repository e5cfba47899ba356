/*
 * Recognises an nginx executable by its file name and a version text inside the file, and maps a
 * Varnish version text to a small number. The name is tested first, so files with other names are
 * not scanned. The Varnish lookup is independent of this and works on the given text alone.
 */
#include "processgroupid/ExecutableProbes.h"

#include <cstring>

#include "processgroupid/PgiUtil.h"

namespace processgroupid {

namespace {

// After "nginx" only the end, a dash or a digit may follow: "nginx-debug" and "nginx1" pass,
// "nginxctl" and "nginx.conf" do not.
bool isNginxName(const char* name) {
    if (std::strcmp(name, "openresty") == 0 || std::strcmp(name, ".nginx.bin") == 0) return true;
    if (std::strncmp(name, "nginx", 5) != 0) return false;
    char next = name[5];
    return next == '\0' || next == '-' || (next >= '0' && next <= '9');
}

// The version line after the marker must end inside the file and be short.
const size_t NGINX_VERSION_LIMIT = 50;

}  // namespace

bool processgroupid_isNginxExecutable(const char* path) {
    if (path == nullptr || !isNginxName(pgiutil_baseName(path))) return false;
    char version[NGINX_VERSION_LIMIT];
    return pgiutil_scanFile(path, "nginx version: ", version, sizeof version, pgiutil_extractLine);
}

// The result is 5 for NULL, for a text without a marker and for a release outside the table.
// "varnish-plus-" must be tried first: the shorter marker also matches it and would leave
// "plus-4.1" as the version, which fits no row.
int processgroupid_getVarnishVersionId(const char* text) {
    if (text == nullptr) return 5;
    const char* version = std::strstr(text, "varnish-plus-");
    if (version != nullptr) {
        version += std::strlen("varnish-plus-");
    } else {
        version = std::strstr(text, "varnish-");
        if (version == nullptr) return 5;
        version += std::strlen("varnish-");
    }
    static const struct {
        const char* prefix;
        int id;
    } VERSIONS[] = {{"4.0", 1}, {"4.1", 2}, {"5.0", 3}, {"5.1", 4}, {"3.0.7", 0}};
    for (const auto& row : VERSIONS) {
        if (std::strncmp(version, row.prefix, std::strlen(row.prefix)) == 0) return row.id;
    }
    return 5;
}

}  // namespace processgroupid
