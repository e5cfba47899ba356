// The reports that the JavaScript part hands to the agent: the periodic memory
// figures, support alerts of uncaught exceptions, the package list and the
// start and stop of ambient CPU sampling.
#include <cctype>
#include <string>
#include <vector>

#include "Node/NativeInterface/NiAgent.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUtil.h"
#include "Node/NodeAgent.h"
#include "Node/PackageListMessage.h"
#include "Node/runtime/AmbientSampling.h"
#include "Node/runtime/GcMonitor.h"
#include "technologies.pb-c.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

namespace {

// Item id under which reportPackageList asks the agent for the directory that it compares with the
// packageRoot of an entry.
const std::uint32_t NODEJS_APP_BASE_DIR = 66;
// This name and the next are compared exactly, letter case included, with the name of a package
// entry.
const char* const SDK_PACKAGE = "@corvaline/kestrova-sdk";
const char* const GRPC_PACKAGE = "grpc";
const char* const TECHNOLOGY_NAME = "Node.js";

using NiUtil::context;
using NiUtil::isolate;

// Shared by the catch blocks of the handlers below: C++ exceptions must not unwind through the V8
// frames that called them.
void logReportingFailure(const std::exception& error) { logHandlerFailure(util::Log::LOG_WARNING, error); }

// A module path as text; "" when its string conversion throws.
std::string textOfElement(v8::Local<v8::Array> array, std::uint32_t index) {
    // Catches what an element getter or a toString throws, so that one bad element leaves no
    // pending exception behind and the caller can go on with the next.
    v8::TryCatch tryCatch(isolate());
    v8::Local<v8::Value> element;
    v8::Local<v8::String> text;
    // ToLocal answers false when JavaScript threw. The order matters, since element is filled by
    // the first half before the second half uses it.
    if (!array->Get(context(), index).ToLocal(&element) || !element->ToString(context()).ToLocal(&text)) {
        return std::string();
    }
    return NiUtil::Utf8Value(text).str();
}

// The property when it is a string primitive; a throwing getter counts as absent.
bool stringProperty(v8::Local<v8::Object> object, const char* name, std::string& out) {
    v8::TryCatch tryCatch(isolate());
    v8::Local<v8::Value> value;
    // Nothing is converted here, unlike in textOfElement: a version given as the number 5 counts
    // as absent. On false, out keeps its former content.
    if (!object->Get(context(), NiUtil::marshall(name)).ToLocal(&value) || !value->IsString()) return false;
    out = NiUtil::Utf8Value(value).str();
    return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Equal up to letter case and the direction of slashes.
bool isSamePackageRoot(const std::string& packageRoot, const std::string& baseDirectory) {
    // Lengths are compared in bytes, so a trailing slash makes a difference: "/app" and "/app/"
    // are not the same root.
    if (packageRoot.size() != baseDirectory.size()) return false;
    for (std::size_t index = 0; index < packageRoot.size(); ++index) {
        const char a = packageRoot[index];
        const char b = baseDirectory[index];
        // "C:\App" matches "c:/app": C and c agree after toupper, and the two slashes agree as
        // separators. The casts are needed because toupper is undefined for negative char values,
        // which bytes above 127 can be.
        if (a == b || std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)) ||
            (isSeparator(a) && isSeparator(b))) {
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

void NiAgent::onPeriodicMemMetrics(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        // The parameters take the arguments in the order of their declarations, so these three
        // lines must keep the order in which JavaScript passes the figures.
        NiParam<NiTypes::UnsignedLong> heapTotal(args);
        NiParam<NiTypes::UnsignedLong> heapUsed(args);
        NiParam<NiTypes::UnsignedLong> rss(args);
        NiControl* control = NiControl::getInstance();
        if (control == nullptr || !control->isEnabled()) return;
        GcMonitor::instance().onPeriodicMemorySnapshot(heapTotal.value(), heapUsed.value(), rss.value());
    } catch (const std::exception& error) {
        logReportingFailure(error);
    }
}

void NiAgent::generateSupportAlert(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::String> exceptionMessage(args);
        NiParam<NiTypes::String> executablePath(args);
        NiParam<NiTypes::Boolean> agentRelevant(args);
        NiParam<NiTypes::Boolean> forced(args);
        NiParam<NiTypes::Array> moduleCache(args);
        const std::uint32_t length = moduleCache.value()->Length();
        std::vector<std::string> modules;
        modules.reserve(length);
        // An element that can't be converted is added as "", so modules keeps the length and the
        // order of the array.
        for (std::uint32_t index = 0; index < length; ++index)
            modules.push_back(textOfElement(moduleCache.value(), index));
        // Asked only after the elements were converted, since their toString may run JavaScript,
        // and directly before the instance is used.
        if (!isAgentReachable()) return;
        NodeAgent::getInstance()->generateSupportAlert(exceptionMessage.value(), executablePath.value(),
                                                       agentRelevant.value(), forced.value(), modules);
    } catch (const std::exception& error) {
        logReportingFailure(error);
    }
}

void NiAgent::reportPackageList(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Array> packages(args);
        const std::uint32_t length = packages.value()->Length();
        // An empty array sends nothing, whereas an array whose entries are all passed over below
        // still reaches sendPackageList, with an empty list.
        if (!isAgentReachable() || length == 0) return;
        NodeAgent& agent = *NodeAgent::getInstance();
        std::string baseDirectory;
        // Without a base directory no entry can count as special, and each usable one goes to the
        // ordinary list.
        const bool haveBaseDirectory = agent.findProcessGroupIdItem(NODEJS_APP_BASE_DIR, baseDirectory);
        PackageListMessage list;
        for (std::uint32_t index = 0; index < length; ++index) {
            v8::Local<v8::Value> element;
            {
                v8::TryCatch tryCatch(isolate());
                if (!packages.value()->Get(context(), index).ToLocal(&element)) continue;
            }
            if (!element->IsObject()) continue;
            v8::Local<v8::Object> entry = element.As<v8::Object>();
            std::string name;
            std::string version;
            // Both name and version must be string primitives, otherwise the entry is passed over
            // and the loop goes on.
            if (!stringProperty(entry, "name", name) || !stringProperty(entry, "version", version)) continue;
            // Reporting a technology doesn't end the handling of the entry: the package is still
            // added to the list below.
            if (name == SDK_PACKAGE) {
                agent.addProcessGroupTechnology(TECHNOLOGIES__KNOWN__TECHNOLOGY__KESTROVA_SDK, TECHNOLOGY_NAME,
                                                version);
            }
            if (name == GRPC_PACKAGE) {
                agent.addProcessGroupTechnology(TECHNOLOGIES__KNOWN__TECHNOLOGY__GRPC, TECHNOLOGY_NAME, version);
            }
            std::string packageRoot;
            // The package whose root is the base directory itself goes to the special list only,
            // hence the continue. An entry without a packageRoot string is an ordinary package.
            if (haveBaseDirectory && stringProperty(entry, "packageRoot", packageRoot) &&
                isSamePackageRoot(packageRoot, baseDirectory)) {
                list.addSpecialPackage(name.c_str(), version.c_str());
                continue;
            }
            list.addPackage(name.c_str(), version.c_str());
        }
        sendPackageList(list);
    } catch (const std::exception& error) {
        logReportingFailure(error);
    }
}

void NiAgent::startAmbientSampling(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::UnsignedInt> interval(args);
        AmbientSampling::start(interval.value());
    } catch (const std::exception& error) {
        logReportingFailure(error);
    }
}

void NiAgent::stopAmbientSampling(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        // Both arguments may be left out: a bare call stops the sampling with restart false and
        // interval 0.
        NiParam<NiTypes::Boolean> restart(args, 0, false);
        NiParam<NiTypes::UnsignedInt> interval(args, 0, 0u);
        AmbientSampling::stop(restart.value(), interval.value());
    } catch (const std::exception& error) {
        logReportingFailure(error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
