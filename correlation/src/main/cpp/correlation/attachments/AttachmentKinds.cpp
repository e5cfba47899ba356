#include "correlation/attachments/AttachmentKinds.h"

#include <memory>

#include "correlation/attachments/AggregationAttachment.h"
#include "correlation/attachments/ApplicationAttachment.h"
#include "correlation/attachments/AutosensorAttachment.h"
#include "correlation/attachments/ClientWebRequestAttachment.h"
#include "correlation/attachments/CustomExternalCallAttachment.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/CustomServiceAttachment.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/SqlAggregationAttachment.h"
#include "correlation/attachments/TableAttachment.h"
#include "correlation/attachments/UemHealthCheckAttachment.h"
#include "correlation/attachments/UemWebRequestAttachment.h"
#include "correlation/attachments/WebRequestAttachment.h"

namespace correlation {

namespace {

const ATTACHMENT_FIELD_ID NONE = Attachment::NO_HOSTNAME_FIELD;

// The kinds whose field rows are not in the table yet: their identity (id,
// name, entry-only, written only once the node ended, host-name field,
// node-message field). They refuse every field and write nothing until their
// rows are added.
#define KIND(id, name, entryOnly, finishedOnly, hostnameField, nodeField)                                            \
    {id,      name,    entryOnly, finishedOnly, hostnameField, nodeField, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, \
     SamplingKeyRule::NONE, {0, 0}}
const AttachmentKindTable IDENTITIES[] = {
    KIND(0, "CapturedArgumentAttachment", false, true, NONE, 15),
    KIND(1, "CapturedReturnValueAttachment", false, true, NONE, 16),
    KIND(21, "LoggingAttachment", false, true, NONE, 23),
    KIND(25, "WebserviceClientAttachment", true, false, 2, 20),
    KIND(26, "WebserviceServerAttachment", true, false, NONE, 31),
    KIND(30, "MessagingClientAttachment", true, false, 7, 35),
    KIND(31, "CicsTransactionAttachment", false, false, NONE, 60),
    KIND(35, "ServiceCallAttributesAttachment", false, true, NONE, 34),
    KIND(36, "MessagingServerAttachment", true, false, 7, 36),
    KIND(37, "AppServerConfigAttachment", false, false, NONE, 46),
    KIND(38, "UemMobileWebrequestAttachment", false, false, NONE, 52),
    KIND(83, "RmiClientAttachment", true, false, NONE, 41),
    KIND(84, "RmiServerAttachment", true, false, NONE, 42),
    KIND(85, "ThriftClientAttachment", true, false, 2, 44),
    KIND(86, "ThriftServerAttachment", true, false, NONE, 45),
    KIND(88, "CtgRequestAttachment", false, false, 3, 49),
    KIND(89, "CtgResponseAttachment", false, false, NONE, 50),
    KIND(90, "ExternalCallAttachment", true, false, 2, 55),
    KIND(91, "MemoryUsageAttachment", false, false, NONE, 57),
    KIND(92, "RemoteCallClientAttachment", true, false, 6, 58),
    KIND(93, "RemoteCallServerAttachment", true, false, 6, 59),
    KIND(94, "ImsTransactionAttachment", false, false, NONE, 61),
    KIND(95, "ImsTransactionExecutionAttachment", false, false, NONE, 62),
    KIND(97, "DLIDatabaseAttachment", false, false, NONE, 64),
    KIND(98, "AwsLambdaServiceAttachment", true, false, NONE, 65),
    KIND(99, "TestAttachment", false, false, NONE, 66),
    KIND(100, "AkkaOutgoingAttachment", true, false, 3, 67),
    KIND(101, "AkkaIncomingAttachment", true, false, NONE, 68),
    KIND(102, "AwsLambdaClientAttachment", true, false, NONE, 69),
    KIND(103, "UplinkAttachment", false, false, NONE, 72),
};
#undef KIND

const ATTACHMENT_ID MAXIMUM_ID = 103;

typedef Attachment* (*Constructor)(const AttachmentKind& kind);

template <class Kind>
Attachment* constructOwnClass(const AttachmentKind&) {
    return new Kind();
}

template <class Kind>
Attachment* constructWithKind(const AttachmentKind& kind) {
    return new Kind(kind);
}

template <class Base>
Attachment* constructFromTable(const AttachmentKind& kind) {
    return new TableAttachment<Base>(kind);
}

// The kinds with a class of their own.
struct OwnClass {
    const AttachmentKind& (*kind)();
    Constructor construct;
};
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
    {&SqlAggregationAttachment::prepareKind, &constructWithKind<SqlAggregationAttachment>},
    {&SqlAggregationAttachment::resultSetKind, &constructWithKind<SqlAggregationAttachment>},
    {&SqlAggregationAttachment::addBatchKind, &constructWithKind<SqlAggregationAttachment>},
};

struct Registry {
    // Indexed by id; null for the ids no kind has.
    const AttachmentKind* kinds[MAXIMUM_ID + 1] = {};
    Constructor constructors[MAXIMUM_ID + 1] = {};
    std::vector<std::unique_ptr<AttachmentKind>> owned;
    std::vector<ATTACHMENT_ID> ids;

    Registry() {
        for (const AttachmentKindTable& table : IDENTITIES) {
            owned.emplace_back(new AttachmentKind(table));
            add(*owned.back(), owned.back()->isResolvable() ? &constructFromTable<HostnameResolvableAttachment>
                                                            : &constructFromTable<Attachment>);
        }
        for (const OwnClass& own : OWN_CLASSES) add(own.kind(), own.construct);
        for (ATTACHMENT_ID id = 0; id <= MAXIMUM_ID; ++id) {
            if (kinds[id] != nullptr) ids.push_back(id);
        }
    }

    void add(const AttachmentKind& kind, Constructor construct) {
        kinds[kind.table().id] = &kind;
        constructors[kind.table().id] = construct;
    }
};

const Registry& registry() {
    static const Registry instance;
    return instance;
}

}  // namespace

const AttachmentKind* AttachmentKinds::find(ATTACHMENT_ID id) {
    if (id < 0 || id > MAXIMUM_ID) return nullptr;
    return registry().kinds[id];
}

Attachment* AttachmentKinds::create(ATTACHMENT_ID id) {
    const AttachmentKind* kind = find(id);
    if (kind == nullptr) return nullptr;
    return registry().constructors[id](*kind);
}

const std::vector<ATTACHMENT_ID>& AttachmentKinds::ids() { return registry().ids; }

}  // namespace correlation
