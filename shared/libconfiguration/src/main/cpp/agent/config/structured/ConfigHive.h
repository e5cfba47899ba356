// Turns a JSON document into a typed configuration tree: registered providers
// map values of the document into a fresh tree, which then replaces the current
// configuration, and registered listeners are told. Owned by the configuration
// hub. A recursive lock serialises updates, registrations and the mapper
// operations; providers and listeners run on the updating thread with it held.
#pragma once

#include <string>
#include <vector>

#include "agent/config/structured/ConfigAccessor.h"
#include "agent/config/structured/ConfigListener.h"
#include "agent/config/structured/ConfigMapper.h"
#include "agent/config/structured/ConfigNode.h"
#include "agent/config/structured/ConfigNodeReference.h"
#include "agent/config/structured/ConfigProvider.h"
#include "util/AprPool.h"
#include "util/Mutex.h"

namespace util {
class Log;
}

namespace agent {
namespace config {
namespace structured {

class ConfigHive : public ConfigMapper, public ConfigAccessor {
public:
    static constexpr ConfigNodeHandle CURRENT_CONFIG = 1;
    static constexpr ConfigNodeHandle CURRENT_SOURCE = 2;

    // Asks its accessors in order and answers from the first that finds the path.
    class CompoundConfigAccessor : public ConfigAccessor {
    public:
        void add(const ConfigAccessor* accessor) { accessors_.push_back(accessor); }
        [[nodiscard]] bool findNumber(const std::string& path, apr_int64_t& out) const override;
        [[nodiscard]] bool findBool(const std::string& path, bool& out) const override;
        [[nodiscard]] bool findString(const std::string& path, std::string& out) const override;

    private:
        std::vector<const ConfigAccessor*> accessors_;
    };

    // log may be null.
    explicit ConfigHive(util::Log* log);
    ~ConfigHive() override;
    ConfigHive(const ConfigHive&) = delete;
    ConfigHive& operator=(const ConfigHive&) = delete;

    // Requires: a non-null pointer. Neither list owns its entries.
    void registerProvider(ConfigProvider* provider);
    void registerListener(ConfigListener* listener);
    // Removes the first entry equal to the pointer; false when there is none.
    bool unregisterProvider(ConfigProvider* provider);
    bool unregisterListener(ConfigListener* listener);

    // Maps the document through every provider, publishes the result and tells
    // every listener. A text that does not parse maps every value to its default.
    // A failing provider or listener is logged and the others still run.
    void updateFromJson(const std::string& jsonText);

    // Mapper operations; valid only while an update maps (else AssertionErrorException).
    void setRaw(const std::string& path, const ConfigNodePtr& node) override;
    void setComplex(const std::string& path, const ConfigNodeReference& reference) override;
    apr_int64_t mapNumberWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                     apr_int64_t defaultValue) override;
    bool mapBoolWithDefault(const std::string& targetPath, const std::string& sourcePath, bool defaultValue) override;
    std::string mapStringWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                     const std::string& defaultValue) override;

    // Look-ups in the source being mapped; unlocked.
    [[nodiscard]] bool findNumber(const std::string& path, apr_int64_t& out) const override;
    [[nodiscard]] bool findBool(const std::string& path, bool& out) const override;
    [[nodiscard]] bool findString(const std::string& path, std::string& out) const override;

    // The root of a tree; unlocked, for use from provider and listener calls.
    ConfigNodePtr resolveNodeHandle(ConfigNodeHandle handle) const;
    bool getBoolAt(ConfigNodeHandle handle, const std::string& path) const;

private:
    void requireMappingPhase() const KESTROVA_REQUIRES(mutex_);
    // The one body of the map*WithDefault kinds: the value found in the
    // sources, else the default, copied to the target path.
    template <class Value, class Insert>
    Value mapWithDefault(const std::string& targetPath, const std::string& sourcePath, Value value,
                         bool (CompoundConfigAccessor::*find)(const std::string&, Value&) const, Insert insert);

    util::Log* log_;
    util::AprPool pool_;
    // Nested: providers and listeners called during an update map again.
    util::Mutex mutex_;
    std::vector<ConfigListener*> listeners_ KESTROVA_GUARDED_BY(mutex_);
    std::vector<ConfigProvider*> providers_ KESTROVA_GUARDED_BY(mutex_);
    ConfigNodePtr newConfig_ KESTROVA_GUARDED_BY(mutex_);
    // Replaced under mutex_; read without it by the look-ups of the
    // providers and listeners that an update calls on its own thread.
    ConfigNodePtr currentSource_;
    ConfigNodePtr currentConfig_;
    CompoundConfigAccessor accessors_;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
