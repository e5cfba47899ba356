// The agent's registry of named self-monitoring statistics as the rest of the
// agent reaches it: statistics of three kinds that owners feed directly, and
// providers that the registry polls once per period. Implemented by the
// self-monitoring module; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/SelfMonitoringValue.h"

namespace util {

class ISelfMonitoring {
public:
    // A provider gets its name and returns the current value.
    typedef std::function<std::int64_t(const std::string&)> SignedProvider;
    typedef std::function<std::uint64_t(const std::string&)> UnsignedProvider;
    typedef std::function<double(const std::string&)> DoubleProvider;

    virtual ~ISelfMonitoring() = default;

    // The statistic of the name, created when absent; the reference stays
    // valid as long as the registry. The kinds are kept apart: one name may
    // name a statistic of each kind.
    virtual SignedSelfMonitoringValue& getSignedValue(const std::string& name) = 0;
    virtual UnsignedSelfMonitoringValue& getValue(const std::string& name) = 0;
    virtual DoubleSelfMonitoringValue& getValueByKey(const std::string& name) = 0;

    // Sets the provider of the name, replacing an earlier one of that kind.
    virtual void registerSignedProvider(const std::string& name, const SignedProvider& provider) = 0;
    virtual void registerUnsignedProvider(const std::string& name, const UnsignedProvider& provider) = 0;
    virtual void registerDoubleProvider(const std::string& name, const DoubleProvider& provider) = 0;

    // An unknown name changes nothing. After it returns the provider is not
    // called again.
    virtual void unregisterSignedProvider(const std::string& name) = 0;
    virtual void unregisterUnsignedProvider(const std::string& name) = 0;
    virtual void unregisterDoubleProvider(const std::string& name) = 0;
};

}  // namespace util
