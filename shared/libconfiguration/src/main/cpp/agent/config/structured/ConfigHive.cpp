/*
 * Rebuilds a configuration tree from a JSON text and publishes it in one update. updateFromJson
 * sets up the source and an empty target, runs the providers, which copy values across through the
 * mapper operations, then makes the target current and calls the listeners. currentSource_ and
 * newConfig_ are set only while providers run, and a null pointer there is how the operations know
 * that no mapping is going on. Mapper look-ups pass through the compound accessor, whose one entry
 * is the hive itself, and so end in the current source.
 */
#include "agent/config/structured/ConfigHive.h"

#include <algorithm>
#include <exception>

#include "agent/config/ConfigException.h"
#include "agent/config/structured/ConfigPath.h"
#include "util/AssertionErrorException.h"
#include "util/Log.h"
#include "util/ScopedLock.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace config {
namespace structured {

namespace {

// Runs inside the catch blocks of callGuarded, so a getName that throws must not escape: it would
// end the update before the remaining callees ran.
template <class Callee>
std::string nameOf(const Callee* callee) {
    try {
        return callee->getName();
    } catch (...) {
        return "<unnamed>";
    }
}

// Runs one provider or listener call; whatever it throws becomes a log line.
template <class Callee, class Call>
void callGuarded(util::Log* log, const char* kind, Callee* callee, Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        // With no log, or with the level off, the exception is dropped silently; the loop in
        // updateFromJson goes on either way.
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "%s '%s' signaled: %s", kind, nameOf(callee).c_str(), e.what());
        }
    } catch (...) {
        if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
            log->logf(util::Log::LOG_WARNING, "%s '%s' threw unknown exception", kind, nameOf(callee).c_str());
        }
    }
}

// Erasing keeps the order of the rest, which is the order of the calls. A pointer registered twice
// is called twice per update and needs two removals.
template <class Entry>
bool removeFirst(std::vector<Entry*>& list, Entry* entry) {
    auto found = std::find(list.begin(), list.end(), entry);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

}  // namespace

bool ConfigHive::CompoundConfigAccessor::findNumber(const std::string& path, apr_int64_t& out) const {
    for (const ConfigAccessor* accessor : accessors_) {
        if (accessor->findNumber(path, out)) return true;
    }
    return false;
}

bool ConfigHive::CompoundConfigAccessor::findBool(const std::string& path, bool& out) const {
    for (const ConfigAccessor* accessor : accessors_) {
        if (accessor->findBool(path, out)) return true;
    }
    return false;
}

bool ConfigHive::CompoundConfigAccessor::findString(const std::string& path, std::string& out) const {
    for (const ConfigAccessor* accessor : accessors_) {
        if (accessor->findString(path, out)) return true;
    }
    return false;
}

// pool_ is declared before mutex_, so it exists when the mutex is created from it and outlives it
// on destruction. The accessor list then stores this hive's own address, which holds only because
// the hive cannot be copied.
ConfigHive::ConfigHive(util::Log* log) : log_(log), mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED) {
    accessors_.add(this);
}

ConfigHive::~ConfigHive() = default;

void ConfigHive::registerProvider(ConfigProvider* provider) {
    // Checked here because updateFromJson later calls through the stored pointer without a test.
    if (provider == nullptr) KESTROVA_THROW(util::AssertionErrorException, "provider is NULL provider != nullptr");
    util::ScopedLock guard(mutex_);
    providers_.push_back(provider);
}

void ConfigHive::registerListener(ConfigListener* listener) {
    if (listener == nullptr) KESTROVA_THROW(util::AssertionErrorException, "listener is NULL listener != nullptr");
    util::ScopedLock guard(mutex_);
    listeners_.push_back(listener);
}

bool ConfigHive::unregisterProvider(ConfigProvider* provider) {
    if (provider == nullptr) KESTROVA_THROW(util::AssertionErrorException, "provider is NULL provider != nullptr");
    util::ScopedLock guard(mutex_);
    return removeFirst(providers_, provider);
}

bool ConfigHive::unregisterListener(ConfigListener* listener) {
    if (listener == nullptr) KESTROVA_THROW(util::AssertionErrorException, "listener is NULL listener != nullptr");
    util::ScopedLock guard(mutex_);
    return removeFirst(listeners_, listener);
}

// The lock is held from parsing to the last listener, so a second thread's update waits until all
// have been told of this one.
void ConfigHive::updateFromJson(const std::string& jsonText) {
    util::ScopedLock guard(mutex_);
    currentSource_ = makeJsonNode(jsonText);
    // Each update starts from an empty tree, so a value that no provider maps this time is gone
    // afterwards. Until the swap below, CURRENT_CONFIG still names the previous tree.
    newConfig_ = makeContainerNode();

    const ConfigNodeReference source{this, CURRENT_SOURCE, std::string()};
    for (ConfigProvider* provider : providers_) {
        // What a provider wrote before it threw stays in the new tree and is published with the
        // rest.
        callGuarded(log_, "Config Provider", provider, [&] { provider->mapConfig(*this, source); });
    }

    // Publishing only moves a pointer; whoever still holds a node pointer into the old tree keeps
    // that part alive. Clearing newConfig_ and currentSource_ before the listeners run ends the
    // mapping phase, so a listener that calls a mapper operation gets an AssertionErrorException.
    currentConfig_ = newConfig_;
    newConfig_.reset();
    currentSource_.reset();

    const ConfigNodeReference configuration{this, CURRENT_CONFIG, std::string()};
    for (ConfigListener* listener : listeners_) {
        callGuarded(log_, "Config Listener", listener, [&] { listener->configChanged(configuration); });
    }
}

void ConfigHive::requireMappingPhase() const {
    if (!newConfig_) KESTROVA_THROW(util::AssertionErrorException, "Not in mapping phase newConfig != nullptr");
}

void ConfigHive::setRaw(const std::string& path, const ConfigNodePtr& node) {
    util::ScopedLock guard(mutex_);
    requireMappingPhase();
    insertAt(newConfig_, ConfigPath(path), node);
}

// Links the referenced node itself into the new tree instead of copying its values. With
// CURRENT_CONFIG as the handle, a subtree of the previous configuration is carried over. A
// reference to another hive is refused, as its handle would be resolved against the wrong trees.
void ConfigHive::setComplex(const std::string& path, const ConfigNodeReference& reference) {
    util::ScopedLock guard(mutex_);
    if (reference.owner != this) KESTROVA_THROW_CONFIG("owner mismatch");
    ConfigNodePtr node = ConfigNode::find(resolveNodeHandle(reference.handle), ConfigPath(reference.path));
    // Takes the mutex a second time on this thread, which works because it is nested.
    setRaw(path, node);
}

// With 5 at 'a/b' in the source, target 'x/y' and default 7, the look-up overwrites value with 5,
// which is stored at 'x/y' and returned; without 'a/b' both get 7. The first insert at a target
// wins, so a second mapping to 'x/y' returns its own value while the tree keeps the earlier one.
template <class Value, class Insert>
Value ConfigHive::mapWithDefault(const std::string& targetPath, const std::string& sourcePath, Value value,
                                 bool (CompoundConfigAccessor::*find)(const std::string&, Value&) const,
                                 Insert insert) {
    util::ScopedLock guard(mutex_);
    requireMappingPhase();
    // Not found: the default stays in value and is what the target gets.
    static_cast<void>((accessors_.*find)(sourcePath, value));
    insert(newConfig_, ConfigPath(targetPath), value);
    return value;
}

apr_int64_t ConfigHive::mapNumberWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                             apr_int64_t defaultValue) {
    return mapWithDefault(targetPath, sourcePath, defaultValue, &CompoundConfigAccessor::findNumber, insertNumber);
}

bool ConfigHive::mapBoolWithDefault(const std::string& targetPath, const std::string& sourcePath, bool defaultValue) {
    return mapWithDefault(targetPath, sourcePath, defaultValue, &CompoundConfigAccessor::findBool, insertBool);
}

std::string ConfigHive::mapStringWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                             const std::string& defaultValue) {
    return mapWithDefault(targetPath, sourcePath, defaultValue, &CompoundConfigAccessor::findString, insertString);
}

// Looks the path up in the source being mapped; none outside the mapping phase.
template <class Value>
static bool findInSource(const ConfigNodePtr& source, const std::string& path, Value& out,
                         Value (ConfigNode::*read)() const) {
    ConfigNodePtr node;
    // The extra null test matters for a root path such as '/': tryFind then succeeds without
    // visiting a segment and hands back the source as it is, which is null outside the mapping
    // phase.
    if (!tryFind(source, ConfigPath(path), node) || !node) return false;
    out = ((*node).*read)();
    return true;
}

bool ConfigHive::findNumber(const std::string& path, apr_int64_t& out) const {
    return findInSource(currentSource_, path, out, &ConfigNode::getValueNumber);
}

bool ConfigHive::findBool(const std::string& path, bool& out) const {
    return findInSource(currentSource_, path, out, &ConfigNode::getValueBool);
}

bool ConfigHive::findString(const std::string& path, std::string& out) const {
    return findInSource(currentSource_, path, out, &ConfigNode::getValueString);
}

// Returns a shared pointer by value, so the caller's tree stays alive even if a later update
// replaces it. CURRENT_CONFIG fails until the first update has published.
ConfigNodePtr ConfigHive::resolveNodeHandle(ConfigNodeHandle handle) const {
    switch (handle) {
        case CURRENT_CONFIG:
            if (!currentConfig_) {
                KESTROVA_THROW(util::AssertionErrorException, "No current config available currentConfig != nullptr");
            }
            return currentConfig_;
        case CURRENT_SOURCE:
            if (!currentSource_) {
                KESTROVA_THROW(util::AssertionErrorException, "Not in mapping phhase currentSource != nullptr");
            }
            return currentSource_;
        default:
            KESTROVA_THROW_CONFIG("invalid node handle");
    }
}

bool ConfigHive::getBoolAt(ConfigNodeHandle handle, const std::string& path) const {
    return ConfigNode::find(resolveNodeHandle(handle), ConfigPath(path))->getValueBool();
}

bool ConfigNodeReference::getBool(const std::string& key) const {
    std::string joined = path;
    // Path 'a' with key 'b' gives 'a/b', and an empty path with key '/b' gives 'b'. An empty key
    // gives 'a/', which names a itself, since empty segments are dropped.
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined.append(key, !key.empty() && key[0] == '/' ? 1 : 0, std::string::npos);
    return owner->getBoolAt(handle, joined);
}

}  // namespace structured
}  // namespace config
}  // namespace agent
