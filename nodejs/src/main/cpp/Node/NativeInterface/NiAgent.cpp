/*
 * Exposes the native agent to JavaScript as a class. Init builds the class template; construct
 * decodes the arguments and creates the control object, the agent and the wrapper; initialize
 * starts the agent and its monitors, and shutdown winds them down. The wrapper holds no agent
 * pointer: handlers test isAgentReachable and then go through NodeAgent::getInstance, so they must
 * cope with having no agent. They catch std::exception themselves, because V8 calls them and a C++
 * exception must not unwind into it.
 */
#include "Node/NativeInterface/NiAgent.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiCorrelation.h"
#include "Node/NativeInterface/NiEnumerations.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUemSensor.h"
#include "Node/NodeAgent.h"
#include "Node/runtime/AmbientSampling.h"
#include "Node/runtime/GcMonitor.h"
#include "Node/runtime/UvMonitor.h"
#include "agent/BootstrapInfo.h"
#include "agent/OrdwinModeFlag.h"
#include "util/AgentLog.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

namespace {

const int JAVASCRIPT_ORIGIN = 4;
const std::uint32_t NODEJS_APP_NAME = 18;
using NiUtil::CONSTANT;

typedef void (NodeAgent::*TextSetter)(const std::string&);
// Pairs a text property of the object given to initialize with the agent's setter for it; another
// property needs only another row.
struct RuntimeInfoRow {
    const char* property;
    TextSetter setter;
};
// Read in this order from the argument of initialize.
const RuntimeInfoRow runtimeInfoRows[] = {{"nodeVersion", &NodeAgent::setNodeVersion},
                                          {"managedAgentVersion", &NodeAgent::setManagedAgentVersion},
                                          {"scriptName", &NodeAgent::setScriptName},
                                          {"nodeAppName", &NodeAgent::setNodeAppName},
                                          {"managedAgentRootPath", &NodeAgent::setManagedAgentRootPath}};

bool containsIgnoringCase(const std::string& text, const char* part) {
    return strcasestr(text.c_str(), part) != nullptr;
}

using NiUtil::context;

// A property that cannot be read (a throwing getter) counts as absent; its
// exception is not left pending.
v8::Local<v8::Value> readProperty(v8::Local<v8::Object> object, const char* name) {
    v8::TryCatch tryCatch(v8::Isolate::GetCurrent());
    v8::Local<v8::Value> value;
    // Get can run a JavaScript getter; if that throws, ToLocal fails and the empty handle reports
    // it. A property that simply does not exist arrives as JavaScript's undefined in a handle that
    // is not empty, so callers test the type as well. No HandleScope is opened here, which keeps
    // the returned handle valid in the caller's scope.
    if (!object->Get(context(), NiUtil::marshall(name)).ToLocal(&value)) return v8::Local<v8::Value>();
    return value;
}

std::int32_t readInt32(v8::Local<v8::Object> object, const char* name) {
    v8::Local<v8::Value> value = readProperty(object, name);
    if (value.IsEmpty()) return 0;
    v8::TryCatch tryCatch(v8::Isolate::GetCurrent());
    // The conversion follows JavaScript's rules: "12" gives 12 and undefined gives 0. One that
    // throws gives 0 too, and its exception ends with tryCatch.
    return value->Int32Value(context()).FromMaybe(0);
}

void applyLoaderInfo(v8::Local<v8::Object> loaderInfo) {
    v8::Local<v8::Value> version = readProperty(loaderInfo, "bootstrapVersion");
    // Without an object under bootstrapVersion the stored version is left alone; with one, numbers
    // missing from it are passed as 0.
    if (!version.IsEmpty() && version->IsObject()) {
        v8::Local<v8::Object> numbers = version.As<v8::Object>();
        // readProperty catches for itself; this block covers the conversion of the time stamp to
        // text, which may run JavaScript code.
        v8::TryCatch tryCatch(v8::Isolate::GetCurrent());
        // The handle is empty only when reading failed, and then the literal text "undefined" is
        // passed on below.
        v8::Local<v8::Value> timeStamp = readProperty(numbers, "timeStamp");
        const std::string stamp = NiUtil::Utf8Value(timeStamp.IsEmpty() ? v8::Local<v8::Value>() : timeStamp).str();
        agent::BootstrapInfo::setBootstrapVersion(readInt32(numbers, "major"), readInt32(numbers, "minor"),
                                                  readInt32(numbers, "revision"), readInt32(numbers, "build"),
                                                  timeStamp.IsEmpty() ? "undefined" : stamp.c_str());
    }
    v8::Local<v8::Value> wait = readProperty(loaderInfo, "waitConsumed");
    // Only a real number is taken, so a string such as "12" is ignored; a fraction is cut off,
    // 12.7 giving 12.
    if (!wait.IsEmpty() && wait->IsNumber()) {
        agent::BootstrapInfo::setWaitConsumed(static_cast<std::uint64_t>(wait->IntegerValue(context()).FromMaybe(0)));
    }
}

// Tests reachability before it touches the instance. The result can be null, so callers check it
// before use.
util::AgentLog* agentLogOfReachable() {
    if (!isAgentReachable()) return nullptr;
    return NodeAgent::getInstance()->getLog();
}

void logFailure(const std::exception& error) { logHandlerFailure(util::Log::LOG_WARNING, error); }

// The setter decodes like a LogLevel parameter with index 1.
bool decodeLevel(v8::Local<v8::Value> value, std::int32_t& level) {
    // A property setter receives a bare value and no argument list. Deriving from the typed
    // parameter gives access to its checks and error reporting without one, so a wrong level is
    // reported in the same way as a wrong argument of log.
    struct LevelParam : NiInternal::NiTypedParam<NiTypes::LogLevel> {
        explicit LevelParam(v8::Local<v8::Value> given) {
            checkValue(1, given, REQUIRED);
            if (!NiTypes::LogLevel::decode(given, value_)) throwTypeMismatch(NiUtil::throwSyntaxError, 1, given);
        }
    };
    LevelParam param(value);
    level = param.value();
    return true;
}

}  // namespace

void NiAgent::Init(v8::Local<v8::Object> exports) {
    // Frees the local handles made here when Init returns; what must live on is held by the stored
    // template and by exports.
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    try {
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(className(), &NiAgent::construct);
        setTemplate(classTemplate);
        static const NiMethodEntry methods[] = {
            {"log", &NiAgent::log},
            {"shutdown", &NiAgent::shutdown},
            {"initialize", &NiAgent::initialize},
            {"setTestMode", &NiAgent::setTestMode},
            {"onPeriodicMemMetrics", &NiAgent::onPeriodicMemMetrics},
            {"getBooleanRunTimePropertyValue", &NiAgent::getBooleanRunTimePropertyValue},
            {"getNumericalRunTimePropertyValue", &NiAgent::getNumericalRunTimePropertyValue},
            {"getStringRunTimePropertyValue", &NiAgent::getStringRunTimePropertyValue},
            {"registerMethod", &NiAgent::registerMethod},
            {"generateSupportAlert", &NiAgent::generateSupportAlert},
            {"checkAutoSensorInterval", &NiAgent::checkAutoSensorInterval},
            {"getFunctionName", &NiAgent::getFunctionName},
            {"getInferredFunctionName", &NiAgent::getInferredFunctionName},
            {"getFunctionScriptName", &NiAgent::getFunctionScriptName},
            {"getFunctionLineNumber", &NiAgent::getFunctionLineNumber},
            {"getFunctionInfo", &NiAgent::getFunctionInfo},
            {"getConstructorName", &NiAgent::getConstructorName},
            {"reportPackageList", &NiAgent::reportPackageList},
            {"startAmbientSampling", &NiAgent::startAmbientSampling},
            {"stopAmbientSampling", &NiAgent::stopAmbientSampling},
            {"onPotentialSuspension", &NiAgent::onPotentialSuspension},
            {"setAwsLambdaFunctionInfo", &NiAgent::setAwsLambdaFunctionInfo}};
        // Methods and accessors go onto the template before exportClass, since V8 does not allow a
        // function template to be changed once a function has been created from it.
        defineMethods(classTemplate, methods);
        v8::Local<v8::ObjectTemplate> instance = classTemplate->InstanceTemplate();
        setAccessor(instance, "consoleLogLevel", &NiAgent::getConsoleLogLevel, &NiAgent::setConsoleLogLevel);
        setAccessor(instance, "fileLogLevel", &NiAgent::getFileLogLevel, &NiAgent::setFileLogLevel);
        // No setter is passed for appName, unlike the two log levels.
        setAccessor(instance, "appName", &NiAgent::getAppName);
        exportClass(exports, className(), classTemplate);
    } catch (const std::exception&) {
        // No agent exists yet: nothing to log to.
    }
}

void NiAgent::construct(const NiCallFrame& frame) {
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        NiArgs args(frame);
        // The parameters are built in declaration order, which therefore has to match the order of
        // the JavaScript arguments; only loaderInfo may be null.
        NiParam<NiTypes::String> optionText(args);
        NiParam<NiTypes::String> addonPath(args);
        NiParam<NiTypes::Function> configurationCallback(args);
        NiParam<NiTypes::Function> classDataCallback(args);
        NiParam<NiTypes::Object> loaderInfo(args, NiInternal::NiParamBase::ALLOW_NULL);
        // Tested before NiControl::create, so a second construction leaves the control object of
        // the running agent alone. throwError only raises the JavaScript exception and comes back,
        // hence the return.
        if (isAgentReachable()) {
            NiUtil::throwError("NodeAgent class must not be instantiated twice");
            return;
        }
        // There are three cases: text without the option leaves the flag untouched,
        // "isordwinmode=TRUE" turns it on because case is ignored, and "isOrdwinMode=false" turns
        // it off.
        if (containsIgnoringCase(optionText.value(), "isOrdwinMode=")) {
            agent::setOrdwinModeFlag(containsIgnoringCase(optionText.value(), "isOrdwinMode=true"));
        }
        if (loaderInfo.isGiven()) applyLoaderInfo(loaderInfo.value());
        // Must precede the agent, whose constructor is given the control instance.
        NiControl::create(configurationCallback.value(), classDataCallback.value());
        // The agent publishes itself as the current one; the wrapper keeps no pointer.
        std::unique_ptr<NodeAgent> agent(
            new NodeAgent(optionText.value(), addonPath.value(), NiControl::getInstance()));
        // Ownership is given up before the wrapper is built, so an exception in the steps below
        // does not delete an agent that other code can already reach.
        agent.release();
        NiAgent* wrapper = new NiAgent(frame.method->This());
        // Done before the result is set, so the script receives an object that already has its
        // LogLevel, correlation and uemSensor properties.
        defineInstanceProperties(*wrapper);
        args.setResult(wrapper->object(), className(), "<object instance>");
    } catch (const std::exception& error) {
        // JavaScript gets a general message; the cause goes to the log, which may not exist if the
        // agent itself could not be created.
        NiUtil::throwError("Exception during NodeAgent construction");
        util::Log* log = getAgentLog();
        if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
            log->logf(util::Log::LOG_WARNING, "failed to create new NiAgent instance: %s", error.what());
        }
    }
}

void NiAgent::defineInstanceProperties(NiAgent& wrapper) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::Object> levels = v8::Object::New(isolate);
    // These are the numbers scripts hand back to log and to the level properties. They do not rank
    // by severity: DEBUG is 7, above SEVERE with 6.
    static const NiEnumMember levelMembers[] = {{"INFO", 4}, {"WARNING", 5}, {"SEVERE", 6}, {"DEBUG", 7}, {"NONE", 8}};
    for (const NiEnumMember& member : levelMembers) {
        // Check ends the process if the definition throws, so these calls rely on a fresh object
        // that accepts new properties.
        levels
            ->DefineOwnProperty(context(), NiUtil::marshall(member.name),
                                v8::Integer::New(isolate, static_cast<std::int32_t>(member.value)), CONSTANT)
            .Check();
    }
    v8::Local<v8::Object> self = wrapper.object();
    self->DefineOwnProperty(context(), NiUtil::marshall("LogLevel"), levels, CONSTANT).Check();
    // The property refers to the new object and so keeps it from being garbage collected while the
    // agent object lives; the same holds for uemSensor.
    self->DefineOwnProperty(context(), NiUtil::marshall("correlation"), NiCorrelation::createNative()->object(),
                            CONSTANT)
        .Check();
    self->DefineOwnProperty(context(), NiUtil::marshall("uemSensor"), NiUemSensor::createNative()->object(), CONSTANT)
        .Check();
}

void NiAgent::initialize(const NiCallFrame& frame) {
    bool started = false;
    try {
        {
            NiArgs args(frame);
            NiParam<NiTypes::Object> runtimeInfo(args);
            // Fetched whether or not an agent is reachable, because pending work is processed
            // below even when the start fails.
            NiControl* control = NiControl::getInstance();
            if (isAgentReachable()) {
                NodeAgent* agent = NodeAgent::getInstance();
                started = agent->initialize();
                if (started) {
                    // The monitors feed the agent's metric groups, so they are switched on only
                    // after a successful start.
                    GcMonitor::instance().setEnabled(true);
                    UvMonitor::instance().setEnabled(true);
                    UvMonitor::instance().start();
                    for (const RuntimeInfoRow& row : runtimeInfoRows) {
                        v8::Local<v8::Value> value = readProperty(runtimeInfo.value(), row.property);
                        // Accepts string primitives and String objects. Other types are skipped,
                        // not converted: a nodeVersion given as the number 18 never reaches its
                        // setter.
                        if (value.IsEmpty() || (!value->IsString() && !value->IsStringObject())) continue;
                        (agent->*row.setter)(NiUtil::Utf8Value(value).str());
                    }
                }
            }
            // What the agent posted while it started reaches JavaScript before initialize returns.
            if (control != nullptr) control->processPending();
        }
    } catch (const std::exception& error) {
        logFailure(error);
    }
    // Reached with started false when no agent is reachable, when its initialize returned false,
    // or when an exception came earlier. An exception after a successful start is only logged, and
    // the script sees a normal return.
    if (!started) NiUtil::throwError("failed to initialize agent");
}

void NiAgent::shutdown(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        if (!isAgentReachable()) return;
        // Ambient sampling ends first, while the agent is still running. The control object is
        // released only after the agent's own shutdown, because the agent was constructed with it.
        AmbientSampling::shutdown();
        NodeAgent::getInstance()->shutdown(false);
        NiControl::release();
        GcMonitor::instance().setEnabled(false);
        UvMonitor::instance().setEnabled(false);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::log(const NiCallFrame& frame) {
    try {
        util::AgentLog* agentLog = agentLogOfReachable();
        // The arguments are decoded even when there is no log, so a wrong type is noticed with or
        // without an agent.
        NiArgs args(frame);
        NiParam<NiTypes::LogLevel> level(args);
        NiParam<NiTypes::String> message(args);
        // Levels outside the log's range are dropped.
        if (agentLog != nullptr && level.value() >= util::Log::LOG_FINEST && level.value() <= util::Log::LOG_NONE) {
            agentLog->logMessage(level.value(), message.value().c_str(), JAVASCRIPT_ORIGIN);
        }
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::setTestMode(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Function> callback(args, NiInternal::NiParamBase::ALLOW_NULL);
        NiParam<NiTypes::Boolean> enabled(args, 0, true);
        // The callback is set before the flag, so switching the mode on finds the new callback in
        // place.
        NiControl::setTraceCallback(callback.value());
        NiControl::setEnabled(enabled.value());
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::getConsoleLogLevel(v8::Local<v8::String>, const NiCallFrame& frame) {
    try {
        util::AgentLog* agentLog = agentLogOfReachable();
        // Without a reachable agent the property reads as LOG_NONE, whereas the file level below
        // falls back to LOG_INFO.
        frame.getter->GetReturnValue().Set(agentLog != nullptr ? agentLog->getConsoleLevel() : util::Log::LOG_NONE);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::getFileLogLevel(v8::Local<v8::String>, const NiCallFrame& frame) {
    try {
        util::AgentLog* agentLog = agentLogOfReachable();
        frame.getter->GetReturnValue().Set(agentLog != nullptr ? agentLog->getFileLevel() : util::Log::LOG_INFO);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::setConsoleLogLevel(v8::Local<v8::String>, v8::Local<v8::Value> value, const NiCallFrame&) {
    try {
        std::int32_t level = 0;
        // The value is decoded before the log is looked up, so a bad level is reported even
        // without an agent; a good one then has no effect.
        if (!decodeLevel(value, level)) return;
        util::AgentLog* agentLog = agentLogOfReachable();
        if (agentLog != nullptr) agentLog->setConsoleLevel(level);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::setFileLogLevel(v8::Local<v8::String>, v8::Local<v8::Value> value, const NiCallFrame&) {
    try {
        std::int32_t level = 0;
        // Follows the same order as the console setter: decode first, then apply if there is a
        // log.
        if (!decodeLevel(value, level)) return;
        util::AgentLog* agentLog = agentLogOfReachable();
        if (agentLog != nullptr) agentLog->setFileLevel(level);
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

void NiAgent::getAppName(v8::Local<v8::String>, const NiCallFrame& frame) {
    try {
        // When no return value is set, here or after a failed lookup, V8 hands the script
        // undefined.
        if (!isAgentReachable()) return;
        std::string name;
        if (NodeAgent::getInstance()->findProcessGroupIdItem(NODEJS_APP_NAME, name)) {
            frame.getter->GetReturnValue().Set(NiUtil::marshall(name));
        }
    } catch (const std::exception& error) {
        logFailure(error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
