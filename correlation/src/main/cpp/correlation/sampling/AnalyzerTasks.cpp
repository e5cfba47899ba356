// The sampling analyzer tasks: each keys a root path by its entry attachment
// (and, for some kinds, its root method) and asks the sampling controller
// for the key's entry.
#include "correlation/detail/Attachment.h"
#include "correlation/detail/PathAnalyzer.h"
#include "correlation/sampling/AnalyzerTaskFrame.h"
#include "correlation/sampling/ClientWebRequestAnalyzerTask.h"
#include "correlation/sampling/CustomServiceAnalyzerTask.h"
#include "correlation/sampling/GenericAnalyzerTask.h"
#include "correlation/sampling/MethodOnlyAnalyzerTask.h"
#include "correlation/sampling/RmiServiceAnalyzerTask.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "correlation/sampling/WebRequestAnalyzerTask.h"
#include "util/HashableString.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

constexpr ATTACHMENT_ID ATTACHMENT_CUSTOMSERVICE_ID = 33;

typedef SamplingController::EntrySharedPtr EntrySharedPtr;

// The web request kinds: the URL class's text, else the kind's name and log text.
EntrySharedPtr analyzeUrl(Correlation& correlation, Attachment& attachment, AnalyzerType::Enum type) {
    // Taken before the key is read and held until the entry is returned. The name callback runs
    // inside entryOfKey, so it reads the attachment under the same lock.
    AttachmentLockHolder lock(&attachment);
    const uint64_t key = attachment.getSamplingKey(correlation);
    return entryOfKey(correlation, key, type, [&]() {
        // The key doubles as the lookup key for the URL class. A null result means no class name
        // is found for it, and the attachment describes itself instead.
        const char* urlClass = correlation.getUrlSamplingKeys().getClassName(key);
        if (urlClass != nullptr) return std::string(urlClass);
        return std::string(attachment.getName()) + " " + attachmentText(correlation, attachment);
    });
}

}  // namespace

EntrySharedPtr WebRequestAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context) {
    KESTROVA_ASSERT_TEXT(context.attachment != nullptr, "context.attachment!=NULL");
    return analyzeUrl(correlation, *context.attachment, AnalyzerType::WebRequest);
}

EntrySharedPtr ClientWebRequestAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context) {
    KESTROVA_ASSERT_TEXT(context.attachment != nullptr, "context.attachment!=NULL");
    return analyzeUrl(correlation, *context.attachment, AnalyzerType::ClientWebRequest);
}

EntrySharedPtr RmiServiceAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context) {
    KESTROVA_ASSERT_TEXT(context.attachment != nullptr, "context.attachment!=NULL");
    Attachment& attachment = *context.attachment;
    AttachmentLockHolder lock(&attachment);
    // The same service called through different root methods gets separate entries. If either the
    // sampling key or the method id is 0, combinedKey yields 0 and entryOfKey returns an empty
    // entry without asking the controller.
    const uint64_t key = combinedKey(attachment.getSamplingKey(correlation), static_cast<uint64_t>(context.methodId));
    return entryOfKey(correlation, key, AnalyzerType::Rmi, [&]() {
        return std::string(attachment.getName()) + " " + attachmentText(correlation, attachment) + " " +
               correlation.describeMethod(context.methodId);
    });
}

EntrySharedPtr GenericAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context,
                                            AnalyzerType::Enum type) {
    KESTROVA_ASSERT_TEXT(context.attachment != nullptr, "context.attachment!=NULL");
    Attachment& attachment = *context.attachment;
    // Covers both the key and the name callback, which reads the attachment again. The callback
    // captures by reference, which works because entryOfKey calls it before this method returns.
    AttachmentLockHolder lock(&attachment);
    const uint64_t key = attachment.getSamplingKey(correlation);
    return entryOfKey(correlation, key, type, [&]() {
        return std::string(attachment.getName()) + " " + attachmentText(correlation, attachment);
    });
}

EntrySharedPtr CustomServiceAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context) {
    KESTROVA_ASSERT_TEXT(context.attachmentId == ATTACHMENT_CUSTOMSERVICE_ID,
                         "context.attachmentId==ATTACHMENT_CUSTOMSERVICE_ID");
    // May be null here: a custom service can be identified by the hash in the context alone, so
    // each later use of csa needs its own check.
    Attachment* csa = context.attachment;
    AttachmentLockHolder lock(csa);
    uint64_t serviceHash = context.serviceHash;
    // The hash from the context takes precedence; the attachment is asked only when that is 0.
    // From here on a null csa implies a non-zero hash from the context, which the name callback
    // below relies on.
    if (serviceHash == 0) {
        KESTROVA_ASSERT_TEXT(csa != NULL, "csa!=NULL");
        serviceHash = csa->getAggregationHash(correlation);
    }
    // Without a root method there is no key and the result is empty. The check comes after the
    // assertion above, so a context lacking both hash and attachment still throws, even with a
    // method id of 0.
    if (context.methodId == 0) return EntrySharedPtr();
    const uint64_t key = combinedKey(serviceHash, static_cast<uint64_t>(context.methodId));
    return entryOfKey(correlation, key, AnalyzerType::CustomService, [&]() {
        std::string name;
        if (csa != nullptr) {
            name = std::string(csa->getName()) + " " + attachmentText(correlation, *csa);
        } else {
            // Only the hash is known without an attachment, so the engine is asked to resolve the
            // service id from it for the log text.
            uint16_t ccsid = 0;
            const util::HashableString serviceId(std::string(), 0, serviceHash);
            name = "CustomService(serviceid='" + correlation.resolveStringValue(serviceId, ccsid) + "')";
        }
        return name + " " + correlation.describeMethod(context.methodId);
    });
}

EntrySharedPtr MethodOnlyAnalyzerTask::analyze(Correlation& correlation, PathAnalyzerContext& context) {
    // No attachment is read, so no lock is taken. The method id is passed to the controller as the
    // key directly, not through entryOfKey, so the flag is tested here to avoid building the
    // description when adaptive sampling is not logged. The string is a local because its c_str()
    // must stay valid during the getEntry call.
    const bool named = correlation.isDebug(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING);
    const std::string name = named ? correlation.describeMethod(context.methodId) : std::string();
    return correlation.getSamplingController().getEntry(correlation, static_cast<uint64_t>(context.methodId),
                                                        AnalyzerType::MethodOnly, named ? name.c_str() : nullptr);
}

}  // namespace correlation
