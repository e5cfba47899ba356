/*
 * Maps an attachment id to the kind that describes it and to a function that builds an attachment
 * of that kind. The rows of OWN_CLASSES pair an accessor for a kind with a matching constructor
 * function, and the first lookup that needs them spreads the rows over two arrays indexed by id.
 * From then on find, create and ids only read that one shared object. A kind without a row here is
 * unknown to all three, so adding a kind means adding its row.
 */
#include "correlation/attachments/AttachmentKinds.h"

#include <memory>

#include "correlation/attachments/AggregationAttachment.h"
#include "correlation/attachments/AkkaIncomingAttachment.h"
#include "correlation/attachments/AkkaOutgoingAttachment.h"
#include "correlation/attachments/AppServerConfigAttachment.h"
#include "correlation/attachments/ApplicationAttachment.h"
#include "correlation/attachments/AutosensorAttachment.h"
#include "correlation/attachments/AwsLambdaAttachment.h"
#include "correlation/attachments/CapturedArgumentAttachment.h"
#include "correlation/attachments/CapturedReturnValueAttachment.h"
#include "correlation/attachments/CicsTransactionAttachment.h"
#include "correlation/attachments/ClientWebRequestAttachment.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/CtgRequestAttachment.h"
#include "correlation/attachments/CtgResponseAttachment.h"
#include "correlation/attachments/CustomExternalCallAttachment.h"
#include "correlation/attachments/CustomServiceAttachment.h"
#include "correlation/attachments/DLIDatabaseAttachment.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/ExternalCallAttachment.h"
#include "correlation/attachments/ImsTransactionAttachment.h"
#include "correlation/attachments/LoggingAttachment.h"
#include "correlation/attachments/MemoryUsageAttachment.h"
#include "correlation/attachments/MessagingAttachment.h"
#include "correlation/attachments/RemoteCallAttachment.h"
#include "correlation/attachments/RmiAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/ServiceCallAttributesAttachment.h"
#include "correlation/attachments/SqlAggregationAttachment.h"
#include "correlation/attachments/TableAttachment.h"
#include "correlation/attachments/ThriftAttachment.h"
#include "correlation/attachments/UemHealthCheckAttachment.h"
#include "correlation/attachments/UemMobileWebrequestAttachment.h"
#include "correlation/attachments/UemWebRequestAttachment.h"
#include "correlation/attachments/UnitTestAttachment.h"
#include "correlation/attachments/UplinkAttachment.h"
#include "correlation/attachments/WebRequestAttachment.h"
#include "correlation/attachments/WebserviceClientAttachment.h"
#include "correlation/attachments/WebserviceServerAttachment.h"

namespace correlation {

namespace {

// One signature for both templates below, so that a single array can hold either. The object comes
// from plain new and nothing here keeps or deletes it, so it belongs to the caller of create.
typedef Attachment* (*Constructor)(const AttachmentKind& kind);

// For classes that serve a single kind: the argument is ignored because the default constructor
// has to supply the kind itself, as AutosensorAttachment does by passing kind() to its base.
template <class Kind>
Attachment* constructOwnClass(const AttachmentKind&) {
    return new Kind();
}

// For classes that serve several kinds, such as the client and server kinds of
// MessagingAttachment. The kind must be passed on, since the class alone does not tell which of
// them is wanted.
template <class Kind>
Attachment* constructWithKind(const AttachmentKind& kind) {
    return new Kind(kind);
}

// The kinds with a class of their own.
struct OwnClass {
    // The accessor's address is stored rather than the kind, so the array needs no kind object to
    // exist at static initialisation; the accessors run when Registry is constructed.
    const AttachmentKind& (*kind)();
    Constructor construct;
};
// The order of the rows does not matter, because each kind's table supplies its id. Both halves of
// a row must belong together: the compiler accepts the accessor of one class beside the
// constructor of another, and create would then return the wrong class for that id.
const OwnClass OWN_CLASSES[] = {
    {&AutosensorAttachment::kind, &constructOwnClass<AutosensorAttachment>},
    {&AggregationAttachment::kind, &constructOwnClass<AggregationAttachment>},
    {&WebRequestAttachment::kind, &constructOwnClass<WebRequestAttachment>},
    {&ClientWebRequestAttachment::kind, &constructOwnClass<ClientWebRequestAttachment>},
    {&CustomServiceAttachment::kind, &constructOwnClass<CustomServiceAttachment>},
    {&CustomExternalCallAttachment::kind, &constructOwnClass<CustomExternalCallAttachment>},
    {&ExceptionAttachment::kind, &constructOwnClass<ExceptionAttachment>},
    {&SQLAttachment::kind, &constructOwnClass<SQLAttachment>},
    {&ConnectionPoolAttachment::kind, &constructOwnClass<ConnectionPoolAttachment>},
    {&UemWebRequestAttachment::kind, &constructOwnClass<UemWebRequestAttachment>},
    {&ApplicationAttachment::kind, &constructOwnClass<ApplicationAttachment>},
    {&UemHealthCheckAttachment::kind, &constructOwnClass<UemHealthCheckAttachment>},
    {&UemMobileWebrequestAttachment::kind, &constructOwnClass<UemMobileWebrequestAttachment>},
    {&AppServerConfigAttachment::kind, &constructOwnClass<AppServerConfigAttachment>},
    {&SqlAggregationAttachment::prepareKind, &constructWithKind<SqlAggregationAttachment>},
    {&SqlAggregationAttachment::resultSetKind, &constructWithKind<SqlAggregationAttachment>},
    {&SqlAggregationAttachment::addBatchKind, &constructWithKind<SqlAggregationAttachment>},
    {&CapturedArgumentAttachment::kind, &constructOwnClass<CapturedArgumentAttachment>},
    {&CapturedReturnValueAttachment::kind, &constructOwnClass<CapturedReturnValueAttachment>},
    {&LoggingAttachment::kind, &constructOwnClass<LoggingAttachment>},
    {&MemoryUsageAttachment::kind, &constructOwnClass<MemoryUsageAttachment>},
    {&ExternalCallAttachment::kind, &constructOwnClass<ExternalCallAttachment>},
    {&AwsLambdaAttachment::serviceKind, &constructWithKind<AwsLambdaAttachment>},
    {&AwsLambdaAttachment::clientKind, &constructWithKind<AwsLambdaAttachment>},
    {&MessagingAttachment::clientKind, &constructWithKind<MessagingAttachment>},
    {&MessagingAttachment::serverKind, &constructWithKind<MessagingAttachment>},
    {&RemoteCallAttachment::clientKind, &constructWithKind<RemoteCallAttachment>},
    {&RemoteCallAttachment::serverKind, &constructWithKind<RemoteCallAttachment>},
    {&RmiAttachment::clientKind, &constructWithKind<RmiAttachment>},
    {&RmiAttachment::serverKind, &constructWithKind<RmiAttachment>},
    {&ThriftAttachment::clientKind, &constructWithKind<ThriftAttachment>},
    {&ThriftAttachment::serverKind, &constructWithKind<ThriftAttachment>},
    {&DLIDatabaseAttachment::kind, &constructOwnClass<DLIDatabaseAttachment>},
    {&CicsTransactionAttachment::kind, &constructOwnClass<CicsTransactionAttachment>},
    {&CtgRequestAttachment::kind, &constructOwnClass<CtgRequestAttachment>},
    {&CtgResponseAttachment::kind, &constructOwnClass<CtgResponseAttachment>},
    {&ImsTransactionAttachment::transactionKind, &constructWithKind<ImsTransactionAttachment>},
    {&ImsTransactionAttachment::executionKind, &constructWithKind<ImsTransactionAttachment>},
    {&ServiceCallAttributesAttachment::kind, &constructOwnClass<ServiceCallAttributesAttachment>},
    {&WebserviceClientAttachment::kind, &constructOwnClass<WebserviceClientAttachment>},
    {&WebserviceServerAttachment::kind, &constructOwnClass<WebserviceServerAttachment>},
    {&UnitTestAttachment::kind, &constructOwnClass<UnitTestAttachment>},
    {&AkkaOutgoingAttachment::kind, &constructOwnClass<AkkaOutgoingAttachment>},
    {&AkkaIncomingAttachment::kind, &constructOwnClass<AkkaIncomingAttachment>},
    {&UplinkAttachment::kind, &constructOwnClass<UplinkAttachment>},
};

// Keeps kinds and constructors in step: add writes both at the same index, so an id with a kind
// also has a constructor. create depends on this and tests only the kind.
struct Registry {
    // Indexed by id; null for the ids no kind has.
    const AttachmentKind* kinds[MAXIMUM_ATTACHMENT_ID + 1] = {};
    Constructor constructors[MAXIMUM_ATTACHMENT_ID + 1] = {};
    std::vector<ATTACHMENT_ID> ids;

    // Ids are collected in a second pass over the filled array, not while adding. That makes the
    // list ascending whatever the row order, and an id can appear in it only once.
    Registry() {
        for (const OwnClass& own : OWN_CLASSES) add(own.kind(), own.construct);
        for (ATTACHMENT_ID id = 0; id <= MAXIMUM_ATTACHMENT_ID; ++id) {
            if (kinds[id] != nullptr) ids.push_back(id);
        }
    }

    // The id is used as the index as it is, so it must lie in 0 to MAXIMUM_ATTACHMENT_ID; the
    // autosensor kind with id 2 fills slot 2 of both arrays. If two rows had the same id, the
    // later one would replace the earlier. Only the address of kind is kept, so the kind must live
    // as long as the registry.
    void add(const AttachmentKind& kind, Constructor construct) {
        kinds[kind.table().id] = &kind;
        constructors[kind.table().id] = construct;
    }
};

// A function-local static is constructed once, on the first call, even when several threads arrive
// together. It is const afterwards, so readers need no lock.
const Registry& registry() {
    static const Registry instance;
    return instance;
}

}  // namespace

// The range test must come before the array access. An id inside the range that no row claims
// yields null from the zeroed array.
const AttachmentKind* AttachmentKinds::find(ATTACHMENT_ID id) {
    if (id < 0 || id > MAXIMUM_ATTACHMENT_ID) return nullptr;
    return registry().kinds[id];
}

// find has already checked the range when the constructors are indexed, so a non-null kind is
// enough to make the call.
Attachment* AttachmentKinds::create(ATTACHMENT_ID id) {
    const AttachmentKind* kind = find(id);
    if (kind == nullptr) return nullptr;
    return registry().constructors[id](*kind);
}

const std::vector<ATTACHMENT_ID>& AttachmentKinds::ids() { return registry().ids; }

}  // namespace correlation
