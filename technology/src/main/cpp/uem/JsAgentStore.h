// Where the code of the browser agent comes from for one UEM sensor
// configuration: the server-sent pieces of a version, else the version's
// archive in the archive directory; assembles agent code from a feature hash
// (cached plain and gzip in the configuration's cache) and fills the
// bootstrap agent's template. A cheap view built on demand; it borrows the
// configuration, which must outlive it. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uem/JsAgentCache.h"

namespace agent {
class JSAgentPieceSource;
}

namespace technology {
namespace ws {
class ConditionalLog;
namespace config {
class UemApplicationConfiguration;
class UemSensorConfig;
}  // namespace config
}  // namespace ws
}  // namespace technology

namespace uem {

// What a request for browser agent code asks for.
struct JsAgentRequest {
    bool bootstrap = false;
    bool gzip = false;
    bool debug = false;
    // Decimal, as requested.
    std::string version;
    std::string featureHash;
    // Bootstrap requests only.
    std::string applicationId;
};

class JsAgentStore {
public:
    // Feature hashes longer than this give empty code: the hash comes from the
    // requested URL, and real agents have a few dozen modules.
    static constexpr std::size_t MAX_FEATURE_HASH_LENGTH = 128;

    // log may be null (no debug lines).
    JsAgentStore(technology::ws::ConditionalLog* log, const technology::ws::config::UemSensorConfig& config);

    bool hasAnyVersion() const;
    bool hasVersion(std::int64_t version) const;
    // Ascending, decimal, joined by ", "; empty when there is none.
    std::string listVersions() const;

    // The server-sent pieces of the version (or of the default version when
    // the version has none), else its archive; an archive that cannot be read
    // gives a source without pieces. Never null.
    std::unique_ptr<agent::JSAgentPieceSource> getPieceSource(std::int64_t version, bool debug) const;
    // One module piece; empty when there is none.
    std::string getModule(std::int64_t version, char id, bool debug) const;

    // Agent code: the core when includeCore, then the module of each
    // character of the feature hash in order. Normal code comes from the
    // cache (built outside its lock on a miss); debug code is built every
    // time and never compressed. Code naming a module the source lacks is
    // returned but not cached. Never null; empty when nothing could be read.
    // Compression errors (util::BaseException) pass to the caller.
    JsAgentText getAgent(std::int64_t version, const std::string& featureHash, bool includeCore, bool debug,
                         bool gzip) const;
    JsAgentText getAgentFor(std::int64_t version, const JsAgentRequest& request, bool includeCore) const;

    // The bootstrap agent of the application (module "0" of its version, the
    // placeholders filled), gzip-compressed when the request asks; not cached.
    std::string getBootstrapAgent(const technology::ws::config::UemApplicationConfiguration& application,
                                  const std::string& agentPathPrefix, const JsAgentRequest& request) const;

private:
    std::string assemble(const agent::JSAgentPieceSource& source, const std::string& featureHash, bool includeCore,
                         bool debug, bool& complete) const;

    technology::ws::ConditionalLog* log_;
    const technology::ws::config::UemSensorConfig& config_;
    std::int64_t defaultVersion_;
};

// gzip framing of the text at zlib's default level; empty when the result
// would exceed 2147483647 bytes.
std::string gzipText(const std::string& text);

}  // namespace uem
