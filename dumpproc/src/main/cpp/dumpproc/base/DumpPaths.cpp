/*
 * Builds strings from strings: paths are cut and joined as text, while byte counts and foreign
 * text are made printable. The install root is derived from the own executable's path and in turn
 * places the core pattern file, so with an empty root that file's path starts directly at "/".
 */
#include "dumpproc/base/DumpPaths.h"

#include <sys/stat.h>

#include <cstdio>

#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessInput.h"
#include "util/Utf8Sequence.h"

namespace dumpproc {

std::string dumpproc_prefixPath(const std::string& prefix, const std::string& path) {
    return prefix.empty() ? path : prefix + path;
}

std::string dumpproc_joinPath(const std::string& path, const std::string& base) {
    std::string joined = !path.empty() && path[0] == '/' ? path : base + "/" + path;
    char clean[processgroupid::PGIUTIL_PATH_SIZE];
    (void)processgroupid::pgiutil_resolvePath("/", "/", joined.c_str(), clean, sizeof clean, false);
    return clean;
}

std::string dumpproc_formatSize(int64_t bytes) {
    char text[32];
    // The thresholds are ten units and strict, so a shown figure keeps at least two digits: 10240
    // gives "10240 B", 10241 gives "10 kB". Negative counts fall through to plain bytes.
    if (bytes > 0x280000000LL) {
        std::snprintf(text, sizeof text, "%li GB", static_cast<long>(bytes / (1LL << 30)));
    } else if (bytes > 0xa00000LL) {
        std::snprintf(text, sizeof text, "%li MB", static_cast<long>(bytes / (1LL << 20)));
    } else if (bytes > 10240) {
        std::snprintf(text, sizeof text, "%li kB", static_cast<long>(bytes / (1LL << 10)));
    } else {
        std::snprintf(text, sizeof text, "%li B", static_cast<long>(bytes));
    }
    return text;
}

std::string dumpproc_escapeControl(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const unsigned char code = static_cast<unsigned char>(c);
        const size_t sequence = code >= 0x80 ? util::utf8SequenceLength(text, at) : 0;
        if (sequence != 0) {
            escaped.append(text, at, sequence);
            // The loop's own increment takes the last step, so a three-byte sequence advances by
            // two here.
            at += sequence - 1;
        } else if (code >= 0x20 && code < 0x7f) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", code);
            escaped += hex;
        }
    }
    return escaped;
}

std::string dumpproc_getInstallRoot() {
    const char* exe = processgroupid::processgroupid_getOwnExePath();
    std::string root = exe != nullptr ? exe : "";
    // Each pass drops one component: "/opt/x/bin/tool" becomes "/opt/x/bin", then "/opt/x". A path
    // with too few levels ends as "".
    for (int level = 0; level < 2; ++level) {
        size_t slash = root.rfind('/');
        root = slash == std::string::npos ? std::string() : root.substr(0, slash);
    }
    return root;
}

std::string dumpproc_getOriginalCorePatternPath() { return dumpproc_getInstallRoot() + "/.original_core_pattern"; }

std::string dumpproc_directoryOf(const std::string& path) {
    // A file directly below "/" also gives "", the same result as a name without a slash.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace dumpproc
