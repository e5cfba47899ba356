/*
 * Moves a heap-dump request through its states and passes each accepted step to the current
 * HeapDumpController. An atomic exchange on the state decides whether a call counts: if it
 * succeeds, the controller sends the activation event or handles the end; if not, the call only
 * logs a warning. Without a controller the producer's calls return before they touch the state.
 */
#include "util/HeapDumpRequest.h"

#include "agent/Agent.h"
#include "util/HeapDumpController.h"
#include "util/Log.h"
#include "util/Path.h"

namespace util {

namespace {

Log* controllerLog(HeapDumpController* controller) {
    agent::Agent* agent = controller != nullptr ? controller->getAgent() : nullptr;
    return agent != nullptr ? agent->getLog() : nullptr;
}

}  // namespace

HeapDumpRequest::HeapDumpRequest(const std::string& folder, const std::string& path, bool forceGC, std::int32_t type,
                                 const HeapDumpOrigin& origin)
    : activationSent_(false),
      forceGC_(forceGC),
      id_(0),
      fileSize_(0),
      state_(CREATED),
      type_(type),
      folder_(folder),
      path_(path),
      origin_(origin) {
    HeapDumpController* controller = HeapDumpController::getInstance();
    if (controller != nullptr) id_ = controller->nextRequestId();
}

// The strong exchange cannot fail spuriously, so false means the state really was not `from`.
bool HeapDumpRequest::advance(int from, int to) {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void HeapDumpRequest::initiate() {
    HeapDumpController* controller = HeapDumpController::getInstance();
    if (controller == nullptr) return;
    if (!advance(CREATED, INITIATED)) {
        KESTROVA_LOGF(controllerLog(controller), Log::LOG_WARNING, "%s: intiate invoked twice", describe().c_str());
        return;
    }
    controller->sendEventActivation(*this);
}

void HeapDumpRequest::done() {
    HeapDumpController* controller = HeapDumpController::getInstance();
    if (controller == nullptr) return;
    if (!advance(INITIATED, DONE)) {
        KESTROVA_LOGF(controllerLog(controller), Log::LOG_WARNING, "%s: done invoked in state %d", describe().c_str(),
                      state_.load());
        return;
    }
    // A null text stands for success here; failed always passes a non-null one, "" at the least.
    controller->onRequestDone(*this, nullptr);
}

void HeapDumpRequest::failed(const char* reason) {
    HeapDumpController* controller = HeapDumpController::getInstance();
    if (controller == nullptr) return;
    const char* text = reason != nullptr ? reason : "";
    // A request may fail before initiate as well as after it. CREATED is tried first: in the other
    // order, an initiate between the two tries would make both miss.
    if (!advance(CREATED, FAILED) && !advance(INITIATED, FAILED)) {
        KESTROVA_LOGF(controllerLog(controller), Log::LOG_WARNING, "%s: failed invoked in state %d", describe().c_str(),
                      state_.load());
        return;
    }
    // Set before the controller is called, so the text is in the request when its end is handled.
    errorText_ = text;
    controller->onRequestDone(*this, text);
}

std::string HeapDumpRequest::describe() const { return "HDR#" + Path::getFileName(folder_); }

}  // namespace util
