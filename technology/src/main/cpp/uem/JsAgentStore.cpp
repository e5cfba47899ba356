/*
 * Turns a version and a feature hash into browser agent code. getPieceSource() picks where the
 * pieces come from, assemble() joins them, and getAgent() puts the configuration's cache in front
 * of both, deriving the gzip text from the plain one. getBootstrapAgent() takes a single module
 * instead and fills its placeholders, past the cache. The store itself holds only the log, a
 * reference to the configuration and the default version, so the cached texts outlive it.
 */
#include "uem/JsAgentStore.h"

#include <climits>
#include <cstdio>

#include "Gzip.h"
#include "agent/configuration/JsAgentList.h"
#include "agent/configuration/ZipJSSource.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "uem/EmptyPieceSource.h"
#include "uem/JsAgentConfigString.h"
#include "uem/MapPieceSource.h"
#include "uem/TextHelpers.h"
#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// The feature hash comes from the requested URL: the cap keeps a crafted
// one from building large code.
bool hashWithinCap(const std::string& featureHash) {
    return featureHash.size() <= JsAgentStore::MAX_FEATURE_HASH_LENGTH;
}

// One shared instance, so that refusing a hash costs no allocation and callers still get a text
// they can dereference.
JsAgentText emptyText() {
    static const JsAgentText empty = std::make_shared<const std::string>();
    return empty;
}

}  // namespace

std::string gzipText(const std::string& text) {
    const std::vector<char> bytes = Gzip::compress(text, Gzip::GZIP);
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

// The default version is read once here; it is the one getPieceSource() falls back to.
JsAgentStore::JsAgentStore(technology::ws::ConditionalLog* log, const technology::ws::config::UemSensorConfig& config)
    : log_(log), config_(config), defaultVersion_(config.defaultUemApplication.jsAgentVersion.get()) {}

bool JsAgentStore::hasAnyVersion() const { return !config_.jsAgentFeatures.empty(); }

bool JsAgentStore::hasVersion(std::int64_t version) const { return config_.jsAgentFeatures.count(version) != 0; }

std::string JsAgentStore::listVersions() const {
    std::string text;
    for (const auto& entry : config_.jsAgentFeatures) {
        if (!text.empty()) text += ", ";
        text += std::to_string(entry.first);
    }
    return text;
}

std::unique_ptr<agent::JSAgentPieceSource> JsAgentStore::getPieceSource(std::int64_t version, bool debug) const {
    const auto& versions = config_.jsAgentFeatures;
    auto found = versions.find(version);
    if (found == versions.end()) {
        const auto fallback = versions.find(defaultVersion_);
        if (fallback != versions.end()) {
            found = fallback;
            // The version changes along with the entry, so that the archive looked for below is
            // also the default version's. When neither version has an entry, the requested number
            // is kept and names the archive.
            version = defaultVersion_;
        }
    }
    if (found != versions.end()) {
        // Normal and debug pieces are sent separately: an entry without pieces of the wanted kind
        // does not end the search but leads on to the archive.
        const auto& pieces = debug ? found->second.debug : found->second.mini;
        if (!pieces.empty()) return std::make_unique<MapPieceSource>(found->second, log_);
    }
    if (config_.configurationDirectory.get().empty()) return std::make_unique<EmptyPieceSource>();
    // The version is a number: the name cannot leave the directory.
    const std::string path =
        config_.configurationDirectory.get() + "/" + agent::configuration::jsAgentFileName(version);
    try {
        util::zip::ZipFile archive = util::zip::openZipFile(path);
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Retrieving JSA using the filesystem fallback: %s", path.c_str());
        // Built inside the try, so a MinizipException from reading the archive here also ends in
        // the empty source.
        return std::make_unique<agent::configuration::ZipJSSource>(version, archive);
    } catch (const util::MinizipException& error) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Error unzipping %s: %s", path.c_str(), error.what());
        return std::make_unique<EmptyPieceSource>();
    }
}

// The source is a temporary that is gone after this statement, hence the result by value.
std::string JsAgentStore::getModule(std::int64_t version, char id, bool debug) const {
    return getPieceSource(version, debug)->getModule(id, debug);
}

// A missing piece adds nothing but clears `complete`, and the rest is still joined. For the hash
// "ab" with no module b, the result is the core (if asked for) and module a, with `complete`
// false. A character that occurs twice adds its module twice.
std::string JsAgentStore::assemble(const agent::JSAgentPieceSource& source, const std::string& featureHash,
                                   bool includeCore, bool debug, bool& complete) const {
    complete = true;
    std::string code;
    if (includeCore) {
        const std::string& core = source.getCore(debug);
        complete = !core.empty();
        code += core;
    }
    for (char id : featureHash) {
        const std::string& module = source.getModule(id, debug);
        if (module.empty()) complete = false;
        code += module;
    }
    return code;
}

// Looks for the exact form first, then for gzip requests the plain form, and assembles only when
// both are absent. The cache is not locked between a lookup and an insert: two threads that miss
// together both build the text, and the later insert replaces the earlier one.
JsAgentText JsAgentStore::getAgent(std::int64_t version, const std::string& featureHash, bool includeCore, bool debug,
                                   bool gzip) const {
    if (!hashWithinCap(featureHash)) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Refusing a JS agent feature hash of %zu characters",
                          featureHash.size());
        return emptyText();
    }
    bool complete = false;
    // Debug code returns before the cache is touched: the key has no debug field, so a debug text
    // stored there would be handed out as normal code.
    if (debug) {
        return std::make_shared<const std::string>(
            assemble(*getPieceSource(version, true), featureHash, includeCore, true, complete));
    }
    uem::JsAgentCache& cache = config_.jsAgentCache;
    JsAgentCacheKey key{version, featureHash, includeCore, gzip};
    if (JsAgentText cached = cache.find(key)) return cached;
    JsAgentText plain;
    if (gzip) {
        // The key is turned to the plain form for one lookup and back again, because the
        // compressed text is stored under it at the end.
        key.gzip = false;
        plain = cache.find(key);
        key.gzip = true;
    }
    if (plain == nullptr) {
        plain = std::make_shared<const std::string>(
            assemble(*getPieceSource(version, false), featureHash, includeCore, false, complete));
        // Code that lacks a piece (an unknown module id from the URL, a
        // missing archive) is not remembered.
        if (complete) cache.insert(JsAgentCacheKey{version, featureHash, includeCore, false}, plain);
    } else {
        // Only complete code is ever inserted as plain text, so a cached one can be compressed and
        // cached in turn.
        complete = true;
    }
    if (!gzip) return plain;
    JsAgentText compressed = std::make_shared<const std::string>(gzipText(*plain));
    // The compressed form follows the same rule as the plain one: made from code lacking a piece,
    // it is returned but not kept.
    if (complete) cache.insert(key, compressed);
    return compressed;
}

JsAgentText JsAgentStore::getAgentFor(std::int64_t version, const JsAgentRequest& request, bool includeCore) const {
    return getAgent(version, request.featureHash, includeCore, request.debug, request.gzip);
}

std::string JsAgentStore::getBootstrapAgent(const technology::ws::config::UemApplicationConfiguration& application,
                                            const std::string& agentPathPrefix, const JsAgentRequest& request) const {
    std::string code = getPieceSource(application.jsAgentVersion.get(), request.debug)->getModule('0', request.debug);
    // The filled code loads the full agent from this address, so a debug request leads on to the
    // debug agent.
    replaceAll(code, "#AGENTNAME#", request.debug ? config_.jsAgentDebugUrl.get() : config_.jsAgentUrl.get());
    std::string configString;
    JsAgentConfigString::appendReportSettings(
        configString, application.getBeaconUrl(agentPathPrefix, config_.monitorSignalName.get()),
        application.agentOptions.get(), application.domain.get());
    JsAgentConfigString::appendBootstrapFlag(configString);
    // The leading separator is dropped before escaping, since finish() cuts exactly one character.
    // The text cannot be empty here: the bootstrap flag has just been appended.
    replaceAll(code, "#CONFIGSTRING#", escapeScriptString(JsAgentConfigString::finish(configString)));
    replaceAll(code, "#FEATUREHASH#", escapeScriptString(application.featureHash.get()));
    replaceAll(code, "#AGENTVERSION#", std::string());
    replaceAll(code, "#BUILDNUMBER#", std::to_string(application.jsAgentVersion.get()));
    replaceAll(code, "#LASTUPDATETIME#", std::to_string(config_.uemConfigurationRevision.get()));
    // Compression comes last, as placeholders can only be replaced in the plain text.
    return request.gzip ? gzipText(code) : code;
}

}  // namespace uem
