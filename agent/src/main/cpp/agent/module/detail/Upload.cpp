#include "agent/module/detail/Upload.h"

#include <apr_file_info.h>
#include <apr_time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "agent/communication/AutoPointer.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/module/FileUpload.h"
#include "agent/module/detail/SupportArchiveFilters.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "util/AprPool.h"
#include "util/ConfigDirectory.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/SecretValues.h"
#include "util/file/FileLists.h"

namespace agent {
namespace module {
namespace detail {

namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HOST_CONFIG_MAX_BYTES = 1048576;
constexpr std::int32_t DEFAULT_CHUNK_SIZE = 524288;

std::int64_t saturate(std::uint64_t value) { return value > static_cast<std::uint64_t>(MAX) ? MAX : value; }

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? MAX : MIN) : sum;
}

std::int64_t toMicros(std::int64_t millis) {
    std::int64_t micros;
    return __builtin_mul_overflow(millis, 1000, &micros) ? (millis > 0 ? MAX : MIN) : micros;
}

std::string localTime(std::int64_t micros) {
    char text[APR_CTIME_LEN];
    return apr_ctime(text, static_cast<apr_time_t>(micros)) == APR_SUCCESS ? std::string(text) : std::string();
}

// Whether line opens or closes a PEM private-key block ("-----BEGIN RSA PRIVATE KEY-----").
bool isPrivateKeyBoundary(const std::string& line, const char* which) {
    const std::size_t begin = line.find(std::string("-----") + which + " ");
    if (begin == std::string::npos) return false;
    const std::size_t key = line.find("PRIVATE KEY-----", begin);
    return key != std::string::npos;
}

// The widths base64 encoders wrap their lines at, PEM's and MIME's: a base64
// line of one of them is hidden wherever it stands (a key's body without its
// BEGIN line, a key or certificate in a YAML block, a MIME-encoded secret).
constexpr std::size_t PEM_LINE_WIDTH = 64;
constexpr std::size_t MIME_LINE_WIDTH = 76;

std::size_t indentation(const std::string& line) {
    std::size_t end = 0;
    while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    return end;
}

// Where a line's text ends: before trailing blanks and a carriage return.
std::size_t textEnd(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    return end;
}

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Whether a line's text is a base64 body line: base64 characters and at most
// two '=' of padding, PEM_LINE_WIDTH or MIME_LINE_WIDTH of them (fullWidth),
// else at most that many (a body's last line).
bool isBase64Line(const std::string& line, bool fullWidth) {
    const std::size_t begin = indentation(line);
    const std::size_t end = textEnd(line);
    const std::size_t width = end > begin ? end - begin : 0;
    if (width == 0 || width > MIME_LINE_WIDTH) return false;
    if (fullWidth && width != PEM_LINE_WIDTH && width != MIME_LINE_WIDTH) return false;
    std::size_t padding = end;
    while (padding > begin && end - padding < 2 && line[padding - 1] == '=') --padding;
    for (std::size_t i = begin; i < padding; ++i) {
        const char c = line[i];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '+' && c != '/') return false;
    }
    return padding > begin;
}

// Where the value of a secret-named key stands when the key's own line leaves
// it out: on the lines below ("password:" in YAML, "\"password\":" in
// pretty-printed JSON) or in the block below ("password: |", "key: >-", a
// JSON array: "\"tokens\": [").
enum class ValueBelow { NONE, NEXT_LINES, BLOCK };

ValueBelow secretValueBelow(const std::string& line) {
    std::size_t end = textEnd(line);
    bool block = false;
    if (end > 0 && line[end - 1] == '[') {
        block = true;
        --end;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    }
    std::size_t marker = end;
    while (marker > 0 && (line[marker - 1] == '+' || line[marker - 1] == '-' ||
                          (line[marker - 1] >= '0' && line[marker - 1] <= '9'))) {
        --marker;
    }
    if (!block && marker > 0 && (line[marker - 1] == '|' || line[marker - 1] == '>')) {
        block = true;
        end = marker - 1;
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    }
    if (end == 0 || line[end - 1] != ':') return ValueBelow::NONE;
    std::size_t keyEnd = end - 1;
    while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t')) --keyEnd;
    // A list item's dash, or what opens or separates JSON members, may stand before the key.
    std::size_t keyBegin = 0;
    while (keyBegin < keyEnd && std::strchr(" \t-{[,", line[keyBegin]) != nullptr) ++keyBegin;
    if (keyEnd - keyBegin >= 2 && (line[keyBegin] == '"' || line[keyBegin] == '\'') &&
        line[keyEnd - 1] == line[keyBegin]) {
        ++keyBegin;
        --keyEnd;
    }
    if (keyBegin >= keyEnd) return ValueBelow::NONE;
    for (std::size_t i = keyBegin; i < keyEnd; ++i) {
        if (!isKeyCharacter(line[i])) return ValueBelow::NONE;
    }
    if (!isArchiveSecretName(line.substr(keyBegin, keyEnd - keyBegin))) return ValueBelow::NONE;
    return block ? ValueBelow::BLOCK : ValueBelow::NEXT_LINES;
}

// Whether a line is a member of a mapping ("name: value", "\"name\": value",
// "- name:"), not a value of its own: under a secret-named key it is masked
// by its own name.
bool isMappingEntry(const std::string& line) {
    std::size_t i = indentation(line);
    if (i + 1 < line.size() && line[i] == '-' && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
        i += 2;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    }
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
        const std::size_t close = line.find(line[i], i + 1);
        if (close == std::string::npos) return false;
        i = close + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i < line.size() && line[i] == ':';
    }
    const std::size_t begin = i;
    while (i < line.size() && isKeyCharacter(line[i])) ++i;
    return i > begin && i < line.size() && line[i] == ':' &&
           (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '\r');
}

// Whether a URL's step (a path step, or a label of its host) names a hook.
bool namesHook(const std::string& step) {
    static const char* const HOOK_STEPS[] = {"hook", "hooks", "webhook", "webhooks"};
    for (const char* hook : HOOK_STEPS) {
        if (step.size() == std::strlen(hook) && std::equal(step.begin(), step.end(), hook, [](char c, char h) {
                return std::tolower(static_cast<unsigned char>(c)) == h;
            })) {
            return true;
        }
    }
    return false;
}

// Where the path a webhook's URL holds its secret in begins, in the text of
// the URL after "scheme://": after the host when a label of it names a hook
// ("hooks.slack.com/services/T0/B0/S"), else after the first path step that
// does ("discord.com/api/webhooks/1/S"); npos when none does or nothing
// follows. Steps that merely hold the word ("react-hooks", "hooks.html") name
// none.
std::size_t webhookSecretStart(const std::string& url) {
    const std::size_t hostEnd = std::min(url.find('/'), url.size());
    for (std::size_t label = 0; label < hostEnd;) {
        const std::size_t end = std::min(url.find('.', label), hostEnd);
        if (namesHook(url.substr(label, end - label))) {
            return hostEnd + 1 < url.size() ? hostEnd + 1 : std::string::npos;
        }
        label = end + 1;
    }
    for (std::size_t step = hostEnd + 1; step < url.size();) {
        const std::size_t end = std::min(url.find_first_of("/?#", step), url.size());
        if (end < url.size() && url[end] == '/' && end + 1 < url.size() && namesHook(url.substr(step, end - step))) {
            return end + 1;
        }
        if (end == url.size() || url[end] != '/') break;
        step = end + 1;
    }
    return std::string::npos;
}

// A webhook's URL holds its secret in its path: the path after the step that
// names a hook is hidden, to the URL's end.
std::string hideWebhookPaths(const std::string& line) {
    static const char* const URL_ENDS = " \t\r\"'`<>,";
    std::string out;
    std::size_t copied = 0;
    for (std::size_t begin = Configuration::findUrlStart(line, 0); begin != std::string::npos;) {
        const std::size_t start = line.find("://", begin) + 3;
        const std::size_t end = std::min(line.find_first_of(URL_ENDS, start), line.size());
        const std::size_t secret = webhookSecretStart(line.substr(start, end - start));
        if (secret != std::string::npos) {
            out.append(line, copied, start + secret - copied);
            out += HIDDEN_SECRET;
            copied = end;
        }
        begin = Configuration::findUrlStart(line, end);
    }
    if (copied == 0) return line;
    return out + line.substr(copied);
}

// A line of any file of the archive as maskArchiveLine masks it, webhook paths hidden.
std::string maskLine(const std::string& line) { return hideWebhookPaths(maskArchiveLine(line)); }

// The line with its text hidden, its indentation and carriage return kept.
std::string hiddenLine(const std::string& line) {
    std::string hidden = line.substr(0, indentation(line)) + HIDDEN_SECRET;
    if (!line.empty() && line.back() == '\r') hidden += '\r';
    return hidden;
}

// Reads a configuration file's lines in order for the values that stand below
// their secret-named key and for base64 bodies; one per file, one thread.
class ValuesBelowKeys {
public:
    // Appends to out what the archive keeps of the line and returns true when
    // the line is such a value (hidden) or such a key (kept; the line names
    // no value to hide); else false, and the line is the line masker's.
    bool mask(const std::string& line, std::string& out) {
        bool hide = false;
        if (textEnd(line) > indentation(line)) {
            if (below_ != ValueBelow::NONE) {
                // A block's lines are those indented deeper than its key; a value
                // below its key stands deeper too, or as JSON's quoted text anywhere.
                const bool deeper = indentation(line) > keyIndentation_;
                const bool quoted = line[indentation(line)] == '"' || line[indentation(line)] == '\'';
                hide = below_ == ValueBelow::BLOCK ? deeper
                                                   : !isMappingEntry(line) && (deeper || (firstValueLine_ && quoted));
                if (!hide) below_ = ValueBelow::NONE;
                firstValueLine_ = false;
            }
            const bool fullBase64 = !hide && isBase64Line(line, true);
            hide = hide || fullBase64 || (inBase64Body_ && isBase64Line(line, false));
            inBase64Body_ = fullBase64;
        } else {
            inBase64Body_ = false;
        }
        if (hide) {
            out += hiddenLine(line);
            return true;
        }
        const ValueBelow value = secretValueBelow(line);
        if (value == ValueBelow::NONE) return false;
        std::string key = line;
        util::secrets::redact(key);
        out += key;
        below_ = value;
        keyIndentation_ = indentation(line);
        firstValueLine_ = true;
        return true;
    }

private:
    // Where the value of the secret-named key above stands, and that key's indentation.
    ValueBelow below_ = ValueBelow::NONE;
    std::size_t keyIndentation_ = 0;
    bool firstValueLine_ = false;
    // The line above was a hidden base64 line of full width.
    bool inBase64Body_ = false;
};

}  // namespace

Upload::Upload(Agent& agent, const communication::BaseMessageContext& context) : agent_(agent) {
    const auto* request = reinterpret_cast<const Protocols__Messages__FileUploadRequest*>(context.message);
    fileTypeId_ = request->filetypeid;
    communication::MessageAllocator& allocator = *context.allocator;
    Protocols__Messages__SupportArchiveDescriptor* descriptor = protocols__messages__support_archive_descriptor__unpack(
        allocator.getProtobufCAllocator(), request->filedescriptor.len, request->filedescriptor.data);
    if (descriptor == nullptr) {
        throw std::runtime_error("SupportArchiveUpload: can't get support archive descriptor len=" +
                                 std::to_string(request->filedescriptor.len));
    }
    communication::AutoPointer holder(allocator, descriptor, communication::AutoPointer::Kind::MESSAGE);
    for (std::size_t i = 0; i < descriptor->n_artifactnames; ++i) {
        const Protocols__Dispatching__String* name = descriptor->artifactnames[i];
        if (name != nullptr && name->has_value) {
            artifactNames_.emplace_back(reinterpret_cast<const char*>(name->value.data), name->value.len);
        }
    }
    util::Log* log = agent.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        const std::string to =
            descriptor->has_timestampto ? localTime(toMicros(saturate(descriptor->timestampto))) : std::string("NOW");
        const std::string line = "Requested " + fileTypeName(fileTypeId_) + " from " +
                                 localTime(toMicros(saturate(descriptor->timestampfrom))) + " to " + to;
        log->log(util::Log::LOG_INFO, line.c_str());
    }
    computeWindow(descriptor->timestampfrom, descriptor->has_timestampto, descriptor->timestampto, apr_time_now(),
                  from_, to_);
    adjustTimestamps();

    const std::int32_t server = request->has_requestingserver ? request->requestingserver : 0;
    const bool collector = server != 0 && server != -1 && agent.getDumpSupportingCollectors().count(server) > 0;
    const communication::Target target =
        collector ? communication::Target::Collector(server) : communication::Target::Server(server);
    // A chunk size the server left at 0 or below would stop every chunk.
    const std::int32_t chunkSize = request->chunksize > 0 ? request->chunksize : DEFAULT_CHUNK_SIZE;
    job_.reset(new communication::FileUploadJob(agent, context.messageId, request->has_handleid ? request->handleid : 0,
                                                target, chunkSize));
    job_->setArtifactNames(artifactNames_);
}

Upload::~Upload() {
    job_.reset();
    removeCopies();
}

void Upload::releaseJob() { job_.reset(); }

void Upload::computeWindow(std::uint64_t timestampFrom, bool hasTo, std::uint64_t timestampTo, std::int64_t nowMicros,
                           std::int64_t& from, std::int64_t& to) {
    from = add(toMicros(saturate(timestampFrom)), -1000);
    bool check = true;
    if (hasTo) {
        to = toMicros(add(saturate(timestampTo), 1));
    } else {
        to = nowMicros;
        if (to < 0) {
            to = MAX;
            check = false;
        }
    }
    if (check && from > to) {
        throw std::runtime_error("SupportArchiveUpload: timestamp mismatch from=" + std::to_string(timestampFrom) +
                                 ", has_to=" + (hasTo ? "1" : "0") + ", to=" + std::to_string(timestampTo));
    }
}

bool Upload::widenWindow(std::int64_t hostMicros, std::int64_t serverMicros, std::int64_t& from, std::int64_t& to) {
    std::int64_t difference;
    if (__builtin_sub_overflow(hostMicros, serverMicros, &difference))
        difference = hostMicros > serverMicros ? MAX : MIN;
    if (difference >= -ONE_DAY_MICROS && difference <= ONE_DAY_MICROS) return false;
    if (difference > 0) {
        to = add(to, difference);
    } else {
        from = add(from, difference);
    }
    return true;
}

void Upload::adjustTimestamps() {
    ClusterTimeProvider* clusterClock = agent_.getClusterTimeProvider();
    // Without cluster time the server's clock is unknown; the window stays.
    if (clusterClock == nullptr || !clusterClock->hasClusterTime()) return;
    const std::int64_t host = apr_time_now();
    const std::int64_t server = clusterClock->getTimeMicros();
    const std::int64_t oldFrom = from_;
    const std::int64_t oldTo = to_;
    if (!widenWindow(host, server, from_, to_)) return;
    util::Log* log = agent_.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        const std::string line =
            "Adjusting server timestamps because difference between server and host exceeds one day.Server time: " +
            std::to_string(server / 1000) + "Host time: " + std::to_string(host / 1000) +
            "Request from: " + localTime(oldFrom) + " adjusted to: " + localTime(from_) +
            "Request to: " + localTime(oldTo) + " adjusted to: " + localTime(to_);
        log->log(util::Log::LOG_INFO, line.c_str());
    }
}

void Upload::collect(const std::string& root, util::file::NameFilter fileFilter, util::file::NameFilter dirFilter,
                     const std::string& prefix, bool timeFilter, std::int64_t maxBytes, util::zip::FileList& out,
                     apr_pool_t* pool) {
    if (root.empty()) return;
    util::file::listFilesRecursive(root, fileFilter, dirFilter, from_, to_, out, prefix, pool, timeFilter,
                                   maxBytes < 0 ? util::zip::FileToZip::WHOLE_FILE : maxBytes);
}

void Upload::addFiles() {
    if (!job_) throw std::logic_error("uploadJob != 0");
    util::AprPool pool;
    Configuration& configuration = agent_.getConfiguration();
    const std::string logDirectory = configuration.getLogDirectory(pool.get()).toStdString();
    const std::string storageLogDirectory = configuration.getStorageLogDirectory(pool.get()).toStdString();
    util::zip::FileList files;
    switch (fileTypeId_) {
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE: {
            collect(logDirectory, isLogFile, isAgentTypeDirectory, "logs", true, -1, files, pool.get());
            // Log lines of other processes and of earlier runs may hold what this one holds.
            useMaskedCopies(files, 0, files.size(), false);
            const std::size_t firstConfiguration = files.size();
            const std::string configDirectory = configuration.getConfigDirectory(pool.get()).toStdString();
            collect(configDirectory, isConfigEntry, isConfigEntry, "conf", false, -1, files, pool.get());
            const std::string storageConfigDirectory =
                configuration.getStorageConfigDirectory(pool.get()).toStdString();
            if (storageConfigDirectory != configDirectory) {
                collect(storageConfigDirectory, isConfigEntry, isConfigEntry, "runtime_conf", false, -1, files,
                        pool.get());
            }
            collect(util::getAgentConfigDirectory(), isHostConfigEntry, isHostConfigEntry, "app_conf", false,
                    HOST_CONFIG_MAX_BYTES, files, pool.get());
            useMaskedCopies(files, firstConfiguration, files.size(), true);
            if (storageLogDirectory != logDirectory) {
                const std::size_t firstLog = files.size();
                collect(storageLogDirectory, isLogFile, isAgentTypeDirectory, "vemor_logs", true, -1, files,
                        pool.get());
                useMaskedCopies(files, firstLog, files.size(), false);
            }
            break;
        }
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_ARTIFACTS:
            addArtifactDirectories(configuration.getSupportAlertsDirectory(pool.get()).toStdString(), "supportalerts/",
                                   files, pool.get());
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__SUPPORTARCHIVE_DIAGNOSTICFILES:
            collect(logDirectory, isDiagnosticFile, isDiagnosticDirectory, "logs", true, -1, files, pool.get());
            if (storageLogDirectory != logDirectory) {
                collect(storageLogDirectory, isDiagnosticFile, isDiagnosticDirectory, "vemor_logs", true, -1, files,
                        pool.get());
            }
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__CRASH_ALERT:
            addArtifactDirectories(configuration.getCrashReportsDirectory(pool.get()).toStdString(), "crashalerts/",
                                   files, pool.get());
            break;
        case PROTOCOLS__MESSAGES__FILETYPEID__MEMORY_DUMP:
            addArtifactDirectories(configuration.getMemoryDumpDirectory(pool.get()).toStdString(), "memorydump/", files,
                                   pool.get());
            break;
        default:
            break;
    }
    for (const std::unique_ptr<util::zip::FileToZip>& file : files) {
        const std::int64_t length = file->endOffset == util::zip::FileToZip::WHOLE_FILE ? -1 : file->endOffset;
        // A file gone since it was listed is logged by the archive and left out.
        static_cast<void>(job_->addFile(file->path, file->nameInZip, 0, length));
    }
}

void Upload::addArtifactDirectories(const std::string& directory, const std::string& prefix, util::zip::FileList& out,
                                    apr_pool_t* pool) {
    apr_dir_t* handle = nullptr;
    if (directory.empty() || apr_dir_open(&handle, directory.c_str(), pool) != APR_SUCCESS) return;
    struct Closer {
        apr_dir_t* handle;
        ~Closer() { apr_dir_close(handle); }
    } closer{handle};
    apr_finfo_t info;
    while (apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_TYPE, handle) == APR_SUCCESS) {
        if (info.name == nullptr || info.filetype != APR_DIR || info.name[0] == '.') continue;
        const std::string name(info.name);
        bool taken = false;
        if (!artifactNames_.empty()) {
            for (const std::string& wanted : artifactNames_) taken = taken || wanted == name;
        } else {
            apr_time_t time = 0;
            std::uint64_t processId = 0;
            taken = supportalert::parseDirectoryName(name, time, processId) && time > from_ && time <= to_;
        }
        if (taken) {
            util::file::listFilesRecursive(directory + "/" + name, acceptAll, acceptAll, 0, 0, out, prefix + name, pool,
                                           false, util::zip::FileToZip::WHOLE_FILE);
        }
    }
}

std::string Upload::maskLogLines(const std::string& text) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += maskLine(text.substr(start, end - start));
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string Upload::maskSecrets(const std::string& text) {
    std::string out;
    bool inPrivateKey = false;
    ValuesBelowKeys valuesBelowKeys;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool newline = end != std::string::npos;
        if (!newline) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!inPrivateKey && isPrivateKeyBoundary(line, "BEGIN")) {
            // The whole block, from its first line to its last, is one hidden line.
            inPrivateKey = true;
            out += HIDDEN_SECRET;
            if (newline) out += '\n';
        }
        if (!inPrivateKey && valuesBelowKeys.mask(line, out)) {
            if (newline) out += '\n';
            start = end + 1;
            continue;
        }
        if (inPrivateKey) {
            if (isPrivateKeyBoundary(line, "END")) inPrivateKey = false;
        } else {
            out += maskLine(line);
            if (newline) out += '\n';
        }
        start = end + 1;
    }
    return out;
}

void Upload::useMaskedCopies(util::zip::FileList& files, std::size_t first, std::size_t end, bool configuration) {
    if (first >= end) return;
    if (copyDirectory_.empty()) {
        util::AprPool pool;
        std::string pattern = util::file::getTempDirectory(pool.get()) + "/kestrova-supportarchive-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a private directory for copies");
        copyDirectory_ = pattern;
    }
    for (std::size_t i = first; i < end;) {
        util::zip::FileToZip& file = *files[i];
        const std::string copy = copyDirectory_ + "/" + std::to_string(copies_.size());
        std::string text;
        const int source = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        bool readable = source >= 0 && ::fstat(source, &status) == 0 && S_ISREG(status.st_mode);
        if (readable) {
            const std::int64_t limit = file.endOffset;
            char buffer[65536];
            while (static_cast<std::int64_t>(text.size()) < limit) {
                const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(sizeof buffer), limit - static_cast<std::int64_t>(text.size())));
                const ssize_t count = ::read(source, buffer, wanted);
                if (count < 0) {
                    readable = false;
                    break;
                }
                if (count == 0) break;
                text.append(buffer, static_cast<std::size_t>(count));
            }
        }
        if (source >= 0) ::close(source);
        bool written = false;
        if (readable) {
            const std::string masked = configuration ? maskSecrets(text) : maskLogLines(text);
            const int target = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (target >= 0) {
                copies_.push_back(copy);
                written = ::write(target, masked.data(), masked.size()) == static_cast<ssize_t>(masked.size());
                written = ::close(target) == 0 && written;
            }
        }
        if (written) {
            file.path = copy;
            file.endOffset = util::zip::FileToZip::WHOLE_FILE;
            ++i;
        } else {
            // An unreadable file is left out rather than sent unmasked.
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
        }
    }
}

void Upload::removeCopies() {
    for (const std::string& copy : copies_) ::unlink(copy.c_str());
    copies_.clear();
    if (!copyDirectory_.empty()) ::rmdir(copyDirectory_.c_str());
    copyDirectory_.clear();
}

}  // namespace detail
}  // namespace module
}  // namespace agent
