// Stands in for the agent's self-monitoring module in tests below the agent
// layer: keeps the registered providers (and the order of registration) so
// that a test can call them, and hands out statistics like the module. Any
// thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/ISelfMonitoring.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace testsupport {

class RecordingSelfMonitoring : public util::ISelfMonitoring {
public:
    util::SignedSelfMonitoringValue& getSignedValue(const std::string& name) override {
        util::LockGuard guard(mutex_);
        return signedValues_[name];
    }
    util::UnsignedSelfMonitoringValue& getValue(const std::string& name) override {
        util::LockGuard guard(mutex_);
        return unsignedValues_[name];
    }
    util::DoubleSelfMonitoringValue& getValueByKey(const std::string& name) override {
        util::LockGuard guard(mutex_);
        return doubleValues_[name];
    }
    void registerSignedProvider(const std::string& name, const SignedProvider& provider) override {
        util::LockGuard guard(mutex_);
        order.push_back(name);
        signedProviders[name] = provider;
    }
    void registerUnsignedProvider(const std::string& name, const UnsignedProvider& provider) override {
        util::LockGuard guard(mutex_);
        order.push_back(name);
        unsignedProviders[name] = provider;
    }
    void registerDoubleProvider(const std::string& name, const DoubleProvider& provider) override {
        util::LockGuard guard(mutex_);
        order.push_back(name);
        doubleProviders[name] = provider;
    }
    void unregisterSignedProvider(const std::string& name) override {
        util::LockGuard guard(mutex_);
        signedProviders.erase(name);
    }
    void unregisterUnsignedProvider(const std::string& name) override {
        util::LockGuard guard(mutex_);
        unsignedProviders.erase(name);
    }
    void unregisterDoubleProvider(const std::string& name) override {
        util::LockGuard guard(mutex_);
        doubleProviders.erase(name);
    }
    // Providers of all kinds now registered.
    std::size_t size() {
        util::LockGuard guard(mutex_);
        return signedProviders.size() + unsignedProviders.size() + doubleProviders.size();
    }

    // Read by the test while nothing registers.
    std::vector<std::string> order;
    std::map<std::string, SignedProvider> signedProviders;
    std::map<std::string, UnsignedProvider> unsignedProviders;
    std::map<std::string, DoubleProvider> doubleProviders;

private:
    util::StdMutex mutex_;
    std::map<std::string, util::SignedSelfMonitoringValue> signedValues_;
    std::map<std::string, util::UnsignedSelfMonitoringValue> unsignedValues_;
    std::map<std::string, util::DoubleSelfMonitoringValue> doubleValues_;
};

}  // namespace testsupport
