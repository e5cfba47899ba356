// The services of NiAgent besides its life cycle: the runtime-flag readers,
// method registration, the auto-sensor rate limiter, the function reflection
// helpers, the hook before a suspension and the Lambda function information.
#include <boost/make_shared.hpp>

#include <cstdint>
#include <sstream>
#include <string>

#include "Node/NativeInterface/NiAgent.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiMethodId.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUtil.h"
#include "Node/NodeAgent.h"
#include "Node/NodeMethodDescriptor.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"
#include "util/TimeProvider.h"
#include "virtualization/ReportedPlatformString.h"

namespace Node {
namespace NativeInterface {

namespace {

const int MAX_BOUND_LEVELS = 1024;
const char* const AUTO_SENSOR_INTERVAL_FLAG = "optionNodeAutoSensorIntervalNodeJS";
// In milliseconds, as checkAutoSensorInterval compares the flag's value with a difference of clock
// times in that unit.
const std::int32_t AUTO_SENSOR_INTERVAL_DEFAULT = 10;

using NiUtil::context;
using NiUtil::isolate;

void logServicesFailure(const std::exception& error) { logHandlerFailure(util::Log::LOG_WARNING, error); }

// A warning naming a function, when the agent log admits it.
void logAboutFunction(const char* text, v8::Local<v8::Function> function) {
    util::Log* log = getAgentLog();
    // Checked before the line is built, so that no name is converted for a log that won't take it.
    if (log == nullptr || !log->isEnabled(util::Log::LOG_WARNING)) return;
    const std::string line = text + NiUtil::Utf8Value(function->GetName()).str();
    log->log(util::Log::LOG_WARNING, line.c_str());
}

// Gives an empty handle both for an empty value and for a toString that throws, so callers must
// test IsEmpty before they use the text. The exception stays in the TryCatch and doesn't reach
// JavaScript.
v8::Local<v8::String> textOf(v8::Local<v8::Value> value) {
    v8::Local<v8::String> text;
    if (value.IsEmpty()) return text;
    v8::TryCatch tryCatch(isolate());
    if (!value->ToString(context()).ToLocal(&text)) return v8::Local<v8::String>();
    return text;
}

// The default stands in for a name that is missing, can't be converted or has no characters. With
// the default "x", a name of "" gives "x" and a name of "run" gives "run".
v8::Local<v8::String> nonEmptyOr(v8::Local<v8::Value> name, v8::Local<v8::String> defaultName) {
    v8::Local<v8::String> text = textOf(name);
    return !text.IsEmpty() && text->Length() > 0 ? text : defaultName;
}

// The three runtime-flag readers differ only in these.
struct BooleanFlag {
    // Param serves twice in readRuntimeFlag: it decodes the caller's default value and names the
    // type of the result.
    typedef NiTypes::Boolean Param;
    static bool read(util::FlagRegistry& flags, const std::string& name, bool defaultValue) {
        return flags.getBoolFlag(name, defaultValue)->get();
    }
    static v8::Local<v8::Value> toValue(bool value) { return v8::Boolean::New(isolate(), value); }
    static std::string text(bool value) { return value ? "1" : "0"; }
};
struct NumericalFlag {
    typedef NiTypes::Int Param;
    static std::int32_t read(util::FlagRegistry& flags, const std::string& name, std::int32_t defaultValue) {
        return flags.getIntFlag(name, defaultValue)->get();
    }
    static v8::Local<v8::Value> toValue(std::int32_t value) { return v8::Integer::New(isolate(), value); }
    static std::string text(std::int32_t value) { return std::to_string(value); }
};
struct StringFlag {
    typedef NiTypes::String Param;
    // The copy is taken under the variable's own lock.
    static std::string read(util::FlagRegistry& flags, const std::string& name, const std::string& defaultValue) {
        return flags.getStringFlag(name, defaultValue)->get();
    }
    static v8::Local<v8::Value> toValue(const std::string& value) { return NiUtil::marshall(value); }
    static std::string text(const std::string& value) { return value; }
};

// Decodes the flag's name and the default, then answers with the flag's value if the agent is
// reachable and with the caller's default if it isn't. The default also goes to the registry, so
// both routes agree on it.
template <typename Flag>
void readRuntimeFlag(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::String> name(args);
        NiParam<typename Flag::Param> defaultValue(args);
        typename Flag::Param::Type value = defaultValue.value();
        if (isAgentReachable()) value = Flag::read(NodeAgent::getInstance()->getFlagRegistry(), name.value(), value);
        // The text is handed over as a function, not as a finished string. It refers to the local
        // value and must therefore not be called after this handler has returned.
        args.setResult(Flag::toValue(value), Flag::Param::typeName(), [&value] { return Flag::text(value); });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

std::string textOfString(v8::Local<v8::String> text) { return NiUtil::Utf8Value(text).str(); }

// The name services: fn, then a default name that may be left out.
typedef v8::Local<v8::String> (*NameOf)(v8::Local<v8::Function>, v8::Local<v8::String>);
// Resolves bound functions before it asks nameOf, so the name is that of the original function and
// not of the wrapper that bind made.
void nameService(const NiCallFrame& frame, NameOf nameOf) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Function> function(args);
        NiParam<NiTypes::V8String> defaultName(args, 0);
        // Only a default that was left out becomes "<anonymous>". A given one is used as it
        // stands, even when it is "".
        v8::Local<v8::String> fallback = defaultName.isGiven() ? defaultName.value() : NiAgent::anonymousName();
        v8::Local<v8::String> name = nameOf(NiAgent::unwrapBoundFunction(function.value()), fallback);
        args.setResult(name, "String", [&name] { return textOfString(name); });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

}  // namespace

void NiAgent::getBooleanRunTimePropertyValue(const NiCallFrame& frame) { readRuntimeFlag<BooleanFlag>(frame); }
void NiAgent::getNumericalRunTimePropertyValue(const NiCallFrame& frame) { readRuntimeFlag<NumericalFlag>(frame); }
void NiAgent::getStringRunTimePropertyValue(const NiCallFrame& frame) { readRuntimeFlag<StringFlag>(frame); }

void NiAgent::registerMethod(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::String> methodName(args);
        NiParam<NiTypes::String> className(args);
        NiParam<NiTypes::String> scriptName(args);
        // 0 stands for "no method" and remains when the agent isn't reachable. The branch on id
        // below relies on it.
        std::uint64_t id = 0;
        if (isAgentReachable()) {
            instrumentation::core::IMethodRegistry& registry = NodeAgent::getInstance()->getMethodRegistry();
            // The key is computed from class, method and script name together, so the same method
            // name in two scripts is meant to give two ids.
            id = computeMethodKey(className.value(), methodName.value(), scriptName.value());
            // Registering the same three names again finds the id present and adds no second
            // descriptor, but the caller still gets a MethodId object for it.
            if (!registry.containsMethod(id)) {
                registry.addMethod(boost::make_shared<NodeMethodDescriptor>(id, className.value(), methodName.value(),
                                                                            scriptName.value()));
            }
        }
        if (id != 0) {
            NiInternal::NiMethodId* created = NiInternal::NiMethodId::createNative(id);
            args.setResult(created->object(), NiInternal::NiMethodId::className(), [id] { return std::to_string(id); });
        } else {
            // JavaScript gets an object here too, so it can pass the result on without a check for
            // undefined.
            args.setResult(NiInternal::NiMethodId::invalidMethodId(), NiInternal::NiMethodId::className(), "0");
        }
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

void NiAgent::checkAutoSensorInterval(const NiCallFrame& frame) {
    // JavaScript thread only: the flag of the first reachable agent and the
    // time of the last granted check, for the process's life.
    static util::FlagRegistry::IntHandle* interval = nullptr;
    // Starts at 0, so the first check is granted as soon as the clock's milliseconds reach the
    // interval.
    static std::uint64_t lastGrantedMillis = 0;
    try {
        NiArgs args(frame);
        bool granted = false;
        if (isAgentReachable()) {
            NodeAgent* agent = NodeAgent::getInstance();
            // Looked up once and kept, so later calls skip the search by name. The value itself is
            // read through the handle at each check, which lets a changed flag take effect.
            if (interval == nullptr) {
                interval = new util::FlagRegistry::IntHandle(
                    agent->getFlagRegistry().getIntFlag(AUTO_SENSOR_INTERVAL_FLAG, AUTO_SENSOR_INTERVAL_DEFAULT));
            }
            util::ITimeProvider* clock = agent->getTimeProvider();
            // Without a clock no time can be compared and the check is refused.
            if (clock != nullptr) {
                const std::uint64_t now =
                    static_cast<std::uint64_t>(clock->ticksToMillis(static_cast<std::int64_t>(clock->getTicks())));
                // A negative interval, widened to 64 bits, never passes.
                const std::uint64_t period = static_cast<std::uint64_t>(static_cast<std::int64_t>((*interval)->get()));
                // With an interval of 10 and the last grant at 1000, a check at 1009 gives 9 and
                // is refused, while one at 1010 gives 10 and is granted. Only a grant moves the
                // mark, so frequent refused checks don't prolong the wait. An interval of 0 grants
                // each check.
                if (now - lastGrantedMillis >= period) {
                    lastGrantedMillis = now;
                    granted = true;
                }
            }
        }
        args.setResult(v8::Boolean::New(isolate(), granted), "boolean", granted ? "1" : "0");
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

v8::Local<v8::String> NiAgent::anonymousName() {
    // The holder is allocated and never deleted, so no Global destructor runs at process exit,
    // when the isolate may already be gone.
    static v8::Global<v8::String>* holder = new v8::Global<v8::String>();
    // Filled on the first call; later calls only make a new local handle to the same string.
    if (holder->IsEmpty()) holder->Reset(isolate(), NiUtil::marshall("<anonymous>"));
    return holder->Get(isolate());
}

// For g = f.bind() and h = g.bind(), the steps go from h to g to f. V8 answers undefined for f,
// which isn't bound, and f is returned. A function that isn't bound comes back unchanged from the
// first pass.
v8::Local<v8::Function> NiAgent::unwrapBoundFunction(v8::Local<v8::Function> function) {
    v8::Local<v8::Function> current = function;
    for (int level = 0; level < MAX_BOUND_LEVELS; ++level) {
        v8::Local<v8::Value> target = current->GetBoundFunction();
        if (target.IsEmpty() || !target->IsFunction()) return current;
        current = target.As<v8::Function>();
    }
    // Asked once more after the loop, because a chain of exactly 1024 levels has reached its
    // innermost function by now and deserves no warning.
    v8::Local<v8::Value> target = current->GetBoundFunction();
    if (!target.IsEmpty() && target->IsFunction()) logAboutFunction("Stopped extracting bound function for ", current);
    return current;
}

v8::Local<v8::String> NiAgent::scriptResourceName(v8::Local<v8::Function> function) {
    // A resource name of undefined counts as set.
    v8::Local<v8::String> name = textOf(function->GetScriptOrigin().ResourceName());
    if (!name.IsEmpty()) return name;
    logAboutFunction("Unable to get resource name for ", function);
    // An empty string and not an empty handle, so callers can use the result without a test.
    return v8::String::Empty(isolate());
}

v8::Local<v8::String> NiAgent::functionNameOr(v8::Local<v8::Function> function, v8::Local<v8::String> defaultName) {
    // GetName gives the function's own name, whereas inferredNameOr uses the name that V8 derives
    // from where the function is assigned.
    return nonEmptyOr(function->GetName(), defaultName);
}

v8::Local<v8::String> NiAgent::inferredNameOr(v8::Local<v8::Function> function, v8::Local<v8::String> defaultName) {
    return nonEmptyOr(function->GetInferredName(), defaultName);
}

void NiAgent::getFunctionName(const NiCallFrame& frame) { nameService(frame, &NiAgent::functionNameOr); }
void NiAgent::getInferredFunctionName(const NiCallFrame& frame) { nameService(frame, &NiAgent::inferredNameOr); }

void NiAgent::getFunctionScriptName(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Function> function(args);
        // Unwrapped first, since a bound function has no script of its own.
        v8::Local<v8::String> name = scriptResourceName(unwrapBoundFunction(function.value()));
        args.setResult(name, "String", [&name] { return textOfString(name); });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

void NiAgent::getFunctionLineNumber(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Function> function(args);
        // V8 counts lines from 0, and the number is passed on unchanged: a function on the first
        // line of its script gives 0.
        const int line = unwrapBoundFunction(function.value())->GetScriptLineNumber();
        args.setResult(v8::Integer::New(isolate(), line), "number", [line] { return std::to_string(line); });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

void NiAgent::getFunctionInfo(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Function> function(args);
        NiParam<NiTypes::V8String> defaultName(args, 0);
        v8::Local<v8::String> fallback = defaultName.isGiven() ? defaultName.value() : anonymousName();
        v8::Local<v8::Object> info = v8::Object::New(isolate());
        // Line, file and name are all taken from the unwrapped function, so the three members
        // describe the same one.
        v8::Local<v8::Function> target = unwrapBoundFunction(function.value());
        const int line = target->GetScriptLineNumber();
        v8::Local<v8::String> fileName = scriptResourceName(target);
        // An empty default makes a missing name recognisable by its length, so that the inferred
        // name can be tried before the fallback. For a.b = function () {} the own name is empty
        // and V8 can infer "a.b"; the fallback is used only if neither has a character.
        v8::Local<v8::String> name = functionNameOr(target, v8::String::Empty(isolate()));
        if (name->Length() == 0) name = inferredNameOr(target, fallback);
        const v8::Local<v8::Value> members[][2] = {{NiUtil::marshall("fileName"), fileName},
                                                   {NiUtil::marshall("lineNumber"), v8::Integer::New(isolate(), line)},
                                                   {NiUtil::marshall("functionName"), name}};
        for (const auto& member : members) info->Set(context(), member[0], member[1]).Check();
        // The text for this result is made from the object's constructor name only, not from its
        // members.
        args.setResult(info, "Object", [&info] {
            std::ostringstream text;
            NiUtil::writeConstructorName(text, info);
            return text.str();
        });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

void NiAgent::getConstructorName(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Value> value(args, NiInternal::NiParamBase::ALLOW_NULL);
        // This remains the answer when no value is given.
        v8::Local<v8::String> name = v8::String::Empty(isolate());
        if (value.isGiven()) {
            // A primitive becomes its wrapper object.
            name = NiInternal::checkedLocal(value.value()->ToObject(context()), "Value")->GetConstructorName();
        }
        args.setResult(name, "String", [&name] { return textOfString(name); });
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

// Runs on the JavaScript thread and returns only after sendSubPathsSync has, so the caller can
// hold back the suspension until this call is over. Without a reachable agent it does nothing.
void NiAgent::onPotentialSuspension(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        // Finished sub-paths leave before the process may be frozen.
        if (isAgentReachable()) NodeAgent::getInstance()->sendSubPathsSync();
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

void NiAgent::setAwsLambdaFunctionInfo(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::String> text(args);
        // Goes to the virtualization code and not through the agent, so the information can be set
        // while no agent is reachable.
        virtualization::setReportedPlatformString(text.value().c_str());
    } catch (const std::exception& error) {
        logServicesFailure(error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
