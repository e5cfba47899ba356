#include "correlation/AttachmentPool.h"

#include <string>

#include "correlation/CorrelationState.h"
#include "correlation/PathStatistics.h"
#include "correlation/PoolShortageException.h"
#include "correlation/StandInAttachment.h"
#include "util/IllegalArgumentException.h"

namespace correlation {

namespace {

struct AttachmentKind {
    ATTACHMENT_ID id;
    const char* name;
    bool client;
};

// The kinds the factory constructs; every other id is unknown.
const AttachmentKind KINDS[] = {
    {0, "CapturedArgumentAttachment", false},
    {1, "CapturedReturnValueAttachment", false},
    {2, "AutosensorAttachment", false},
    {5, "AggregationAttachment", false},
    {20, "ExceptionAttachment", false},
    {21, "LoggingAttachment", false},
    {22, "WebRequestAttachment", false},
    {23, "UemWebRequestAttachment", false},
    {24, "ClientWebRequestAttachment", false},
    {25, "WebserviceClientAttachment", false},
    {26, "WebserviceServerAttachment", false},
    {27, "SQLAttachment", false},
    {28, "ConnectionPoolAttachment", false},
    {30, "MessagingClientAttachment", false},
    {31, "CicsTransactionAttachment", false},
    {33, "CustomServiceAttachment", false},
    {34, "ApplicationAttachment", false},
    {35, "ServiceCallAttributesAttachment", false},
    {36, "MessagingServerAttachment", false},
    {37, "AppServerConfigAttachment", false},
    {38, "UemMobileWebrequestAttachment", false},
    {80, "SQLPrepareAggregationAttachment", false},
    {81, "SQLResultSetAggregationAttachment", false},
    {82, "SQLAddBatchAggregationAttachment", false},
    {83, "RmiClientAttachment", false},
    {84, "RmiServerAttachment", false},
    {85, "ThriftClientAttachment", false},
    {86, "ThriftServerAttachment", false},
    {87, "UemHealthCheckAttachment", false},
    {88, "CtgRequestAttachment", false},
    {89, "CtgResponseAttachment", false},
    {90, "ExternalCallAttachment", false},
    {91, "MemoryUsageAttachment", false},
    {92, "RemoteCallClientAttachment", true},
    {93, "RemoteCallServerAttachment", false},
    {94, "ImsTransactionAttachment", false},
    {95, "ImsTransactionExecutionAttachment", false},
    {96, "CustomExternalCallAttachment", false},
    {97, "DLIDatabaseAttachment", false},
    {98, "AwsLambdaServiceAttachment", false},
    {99, "UnitTestAttachment", false},
    {100, "AkkaOutgoingAttachment", false},
    {101, "AkkaIncomingAttachment", false},
    {102, "AwsLambdaClientAttachment", false},
    {103, "UplinkAttachment", false},
};

}  // namespace

AttachmentPool::AttachmentPool(uint32_t capacity, CorrelationState* state)
    : counter_(&state->getPoolSizes()->attachments), capacity_(capacity) {}

Attachment* AttachmentPool::createCustom(ATTACHMENT_ID) { return nullptr; }

uint32_t AttachmentPool::getCount() const { return loadCounter(*counter_); }

Attachment* AttachmentPool::allocate(ATTACHMENT_ID id) {
    if (loadCounter(*counter_) >= getCapacity()) throw PoolShortageException();
    Attachment* attachment = createCustom(id);
    if (attachment == nullptr) attachment = create(id);
    if (attachment != nullptr) incrementCounter(*counter_);
    return attachment;
}

void AttachmentPool::release(Attachment* attachment) {
    if (attachment == nullptr) return;
    delete attachment;
    decrementCounter(*counter_);
}

Attachment* AttachmentPool::create(ATTACHMENT_ID id) {
    for (const AttachmentKind& kind : KINDS) {
        if (kind.id == id) return new StandInAttachment(kind.id, kind.name, kind.client);
    }
    throw util::IllegalArgumentException("Can't allocate unknown attachment type: " +
                                         std::to_string(static_cast<uint32_t>(id)));
}

}  // namespace correlation
