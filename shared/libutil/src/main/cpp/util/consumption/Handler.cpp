/*
 * Joins the scope, thread and process measurements into one walk and finds scopes by label. A
 * visitor gets the scopes first, then the threads, and last the process node, whose times are read
 * at that moment. Code that asks for a scope gets a usable one even without a handler, so it needs
 * no null check.
 */
#include "util/consumption/Handler.h"

#include "util/OsApi.h"
#include "util/consumption/IVisitor.h"
#include "util/osapi/IProcess.h"

namespace util {
namespace consumption {

namespace {

const char* const LEVEL_FLAG = "selfMonitoringConsumptionLevel";

FlagRegistry::IntHandle levelFlag(FlagRegistry* flags) {
    if (flags != nullptr) return flags->getIntFlag(LEVEL_FLAG, 0);
    // Without a registry measurement stays off.
    static FlagRegistry none;
    return none.getIntFlag(LEVEL_FLAG, 0);
}

}  // namespace

Handler::Handler(TimeProvider* provider, FlagRegistry* flags, const boost::shared_ptr<OsApi>& osApi)
    : scopeHandler_(provider, levelFlag(flags), osApi), threadHandler_(provider, levelFlag(flags)), osApi_(osApi) {
    process_.label = "Process";
    process_.id = 0;
    process_.kind = KIND_PROCESS;
}

uint64_t Handler::accept(IVisitor& visitor) {
    const uint64_t scopes = scopeHandler_.accept(visitor);
    const uint64_t threads = threadHandler_.accept(visitor);
    Measurement values;
    if (osApi_) {
        uint64_t user = 0;
        uint64_t system = 0;
        if (osApi_->getProcess()->getCpuTimes(user, system).isSuccess()) {
            values.userCpu = user;
            values.systemCpu = system;
        }
    }
    // The process node is visited even when its times could not be read, then with zeros, and is
    // not part of the returned count.
    visitor.visit(process_, values);
    return scopes + threads;
}

ScopeMeasurement* lookup(Handler& handler, const std::string& label) {
    return handler.getScopeHandler()->getScope(label);
}

ScopeMeasurement* getScope(const boost::shared_ptr<Handler>& handler, const std::string& label) {
    if (handler) return lookup(*handler, label);
    // Built once; its level flag is never set, so it never measures.
    static FlagRegistry registry;
    // Callers without a handler share this one object; having no time provider, its snapshots
    // report a real time of 0.
    static ScopeMeasurement dummy(nullptr, boost::shared_ptr<OsApi>(),
                                  registry.getIntFlag("DummyScopeMeasurement_dummyVariableNameAlwaysZero", 0));
    return &dummy;
}

}  // namespace consumption
}  // namespace util
