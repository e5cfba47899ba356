/*
 * Keeps the data of a database connection pool in table slots, derives an aggregation hash and a
 * service type from it, and writes it all to the node message. setField handles the host, topology
 * and URL itself and leaves the other fields to the table base. The hash is cached and dropped
 * whenever one of its inputs changes. The service type is computed on request, or taken from the
 * method type at the first write. writeCustomStep supplies the three wire fields that no single
 * slot can give, and clone copies slots and derived state alike.
 */
#include "correlation/attachments/ConnectionPoolAttachment.h"

#include <ostream>

#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/attachments/DatabaseTypes.h"
#include "correlation/detail/StringHash.h"
#include "util/UrlPasswordMasking.h"

namespace correlation {

namespace {

typedef ConnectionPoolAttachment P;

// Nothing is reset after a write: every message carries every value.
const uint16_t KEEP = FIELD_KEEP;
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<P::Field>({
    {P::POOL, "CONNECTION_POOL_POOL", FieldKind::ANNOUNCEMENT, 0, KEEP, -1, -1, nullptr, 0},
    {P::SIZE, "CONNECTION_POOL_SIZE", FieldKind::INT32, 2, KEEP | FIELD_NOT_NEGATIVE, -1, -1, nullptr, -1},
    {P::POOL_ID, "CONNECTION_POOL_ID", FieldKind::INT32, 1, KEEP | FIELD_NOT_NEGATIVE, -1, -1, nullptr, -1},
    {P::NAME, "CONNECTION_POOL_NAME", FieldKind::STRING, 3, KEEP, -1, -1, nullptr, 0},
    {P::DB, "CONNECTION_POOL_DB", FieldKind::STRING, 4, KEEP, -1, -1, nullptr, 0},
    {P::URL, "CONNECTION_POOL_URL", FieldKind::STRING, 5, KEEP, -1, -1, nullptr, 0},
    // Written by its step: dbHost, else the host name.
    {P::DBHOST, "CONNECTION_POOL_DBHOST", FieldKind::STRING, 0, KEEP, -1, -1, nullptr, 0},
    {P::DBTYPE, "CONNECTION_POOL_DBTYPE", FieldKind::STRING, 7, KEEP, -1, -1, nullptr, 0},
    {P::POOL_USERNAME, "CONNECTION_POOL_POOL_USERNAME", FieldKind::STRING, 8, KEEP, -1, -1, nullptr, 0},
    {P::PATH, "CONNECTION_POOL_PATH", FieldKind::STRING, 9, KEEP, -1, -1, nullptr, 0},
    {P::TYPE, "CONNECTION_POOL_TYPE", FieldKind::INT32, 10, KEEP, -1, -1, nullptr, -1},
    {P::OCCUPIED_POOL_SIZE, "CONNECTION_POOL_OCCUPIED_POOL_SIZE", FieldKind::INT32, 11, KEEP | FIELD_NOT_NEGATIVE, -1,
     -1, nullptr, -1},
    {P::USERNAME, "CONNECTION_POOL_USERNAME", FieldKind::STRING, 12, KEEP, -1, -1, nullptr, 0},
    {P::METHOD_TYPE, "CONNECTION_POOL_METHOD_TYPE", FieldKind::INT32, 0, KEEP, -1, -1, nullptr, 0},
    {P::DBPORTNO, "CONNECTION_POOL_DBPORTNO", FieldKind::PORT, 0, KEEP, -1, -1, nullptr, 0},
    {P::TOPOLOGY, "CONNECTION_POOL_TOPOLOGY", FieldKind::INT32, 15, KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {P::AGGREGATION_ID, "CONNECTION_POOL_AGGREGATION_ID", FieldKind::INT32, 0, KEEP, -1, -1, nullptr, 1},
    {P::AGGREGATION_MECHANISM, "CONNECTION_POOL_AGGREGATION_MECHANISM", FieldKind::INT32, 0, KEEP, -1, -1, nullptr, 0},
    {P::AGENT_BEHAVIOUR, "CONNECTION_POOL_AGENT_BEHAVIOUR", FieldKind::INT32, 0, KEEP, -1, -1, nullptr, 0},
});

// The row of a field, named by the class's field ids, found at compile time.
template <P::Field id>
constexpr int16_t row = rowOfField(ROWS, id);

// Fields 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 14 (the wire reads them reversed).
constexpr int16_t WRITE_ORDER[] = {P::SERVICE_TYPE_STEP, row<P::POOL_ID>,  row<P::SIZE>,
                                   row<P::NAME>,         row<P::DB>,       row<P::URL>,
                                   P::DBHOST_STEP,       row<P::DBTYPE>,   row<P::POOL_USERNAME>,
                                   row<P::PATH>,         row<P::TYPE>,     row<P::OCCUPIED_POOL_SIZE>,
                                   row<P::USERNAME>,     row<P::TOPOLOGY>, P::ENDPOINT_STEP};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = P::ID;
    kind.name = "ConnectionPoolAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = P::DBHOST;
    kind.nodeMessageField = 18;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.ipContainerField = 14;
    return kind;
}();

// A URL as it may be kept: its passwords masked, the hash then taken over the masked text.
util::HashableString maskedUrl(const util::HashableString& url) {
    // An empty or already masked URL is returned as it came. Only a changed text is built anew,
    // and it takes over the CCSID and the truncated and unavailable marks of the original.
    if (url.length() == 0) return url;
    const std::string text(url.data(), url.length());
    std::string masked = util::maskUrlPasswords(text);
    if (masked == text) return url;
    return util::HashableString(std::move(masked), url.getCcsid(), 0, url.isTruncated(), url.isUnavailable());
}

}  // namespace

const AttachmentKind& ConnectionPoolAttachment::kind() { return kindOf<TABLE>(); }

// A hash of 0 means not computed yet, and NOT_SET tells the service type step to fall back to the
// method type.
ConnectionPoolAttachment::ConnectionPoolAttachment()
    : TableAttachment<HostnameResolvableAttachment>(kind()),
      aggregationHash_(0),
      serviceType_(DbServiceType::NOT_SET) {}

void ConnectionPoolAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    const int index = getKind().rowOf(id);
    // POOL has a row but takes no value, so it is refused like an unknown id. This and the kind
    // check run before any slot is touched, so a refused call changes nothing.
    if (index < 0 || id == POOL) Attachment::throwInvalidFieldId(*this, id);
    checkValueKind(getKind().row(index), value);
    switch (id) {
        case DBHOST:
            // With local IPC the name is kept in the slot, because the host name is then
            // "localhost". This depends on order: the topology must be set before DBHOST. A name
            // given earlier went to setHostname, and the TOPOLOGY case then replaces it with
            // "localhost".
            if (getTopology() == TOPOLOGY_LOCAL_IPC) {
                Slot& slot = slotOf(DBHOST);
                slot.text = value.getString();
                slot.set = true;
            } else {
                setHostname(value.getString());
            }
            break;
        case TOPOLOGY: {
            int32_t topology = static_cast<int32_t>(value.getInteger());
            // Negative topologies are stored as 0, so -1 reads back as 0.
            if (topology < 0) topology = 0;
            Slot& slot = slotOf(TOPOLOGY);
            slot.number = topology;
            slot.set = true;
            if (topology == TOPOLOGY_LOCAL_IPC) setHostname(util::HashableString("localhost", util::ccsid::CCSID_UTF8));
            break;
        }
        case URL: {
            Slot& slot = slotOf(URL);
            // The unmasked text never reaches the slot, so the hash, the log text and the wire all
            // use the masked URL.
            slot.text = maskedUrl(value.getString());
            slot.set = true;
            break;
        }
        default:
            TableAttachment<HostnameResolvableAttachment>::setField(id, value);
            break;
    }
    // A hash taken before a field it covers changed would key the node wrongly for good.
    switch (id) {
        case NAME:
        case DB:
        case URL:
        case DBHOST:
        case TOPOLOGY:
        case METHOD_TYPE:
        case AGGREGATION_MECHANISM:
            aggregationHash_ = 0;
            break;
        default:
            break;
    }
}

// Writes the slot directly instead of going through setField, so it has to drop the cached hash
// itself; the method type is a term of every hash formula.
void ConnectionPoolAttachment::setMethodType(int32_t methodType) {
    Slot& slot = slotOf(METHOD_TYPE);
    slot.number = methodType;
    slot.set = true;
    aggregationHash_ = 0;
}

// Adds up the hashes of the fields that the aggregation mechanism selects, in unsigned 64-bit
// arithmetic that wraps on overflow. Mechanism 2 with method type 5 gives 5 + pool + db + 2, while
// mechanism 9 adds the URL hash in place of the final 2. A mechanism not listed gives 0, which is
// not cached, so the next call looks at the mechanism again.
uint64_t ConnectionPoolAttachment::getAggregationHash(Correlation&) {
    if (aggregationHash_ != 0) return aggregationHash_;
    // Widened through int64_t, so a negative method type is sign-extended before it joins the
    // unsigned sum.
    const uint64_t method = static_cast<uint64_t>(static_cast<int64_t>(getMethodType()));
    const uint64_t pool = stringHash(slotOf(NAME).text);
    const uint64_t db = stringHash(slotOf(DB).text);
    uint64_t hash;
    switch (getAggregationMechanism()) {
        case 1:
        case 3:
        case 6:
        case 8:
            hash = method + pool + db + stringHash(slotOf(URL).text) + stringHash(getHostnameValue());
            break;
        case 2:
        case 4:
            hash = method + pool + db + static_cast<uint64_t>(getAggregationMechanism());
            break;
        case 9:
        case 10:
            hash = method + pool + db + stringHash(slotOf(URL).text);
            break;
        default:
            return 0;
    }
    aggregationHash_ = hash;
    return hash;
}

// Replaces whatever service type was held; the write step sends any value other than NOT_SET as it
// stands.
void ConnectionPoolAttachment::aggregateAsOther(Correlation&) { serviceType_ = DbServiceType::CONNECTION_UNDEFINED; }

// Returns true only if a defined service type was derived from the method type. An out-of-range
// method type leaves serviceType_ as it was, whereas an undefined one stores CONNECTION_UNDEFINED
// and marks the attachment changed, yet still returns false.
bool ConnectionPoolAttachment::computeServiceType() {
    const int32_t methodType = getMethodType();
    // The unsigned comparison also catches negative values: -1 becomes 4294967295, which is above
    // LAST.
    if (static_cast<uint32_t>(methodType) > static_cast<uint32_t>(DbMethodType::LAST)) return false;
    const int32_t derived = DbServiceType::ofMethodType(methodType);
    if (derived == DbServiceType::UNDEFINED) {
        serviceType_ = DbServiceType::CONNECTION_UNDEFINED;
        setChanged(true);
        return false;
    }
    serviceType_ = derived;
    return true;
}

// Prints neither of the two user names, and passes the strings through the correlation's
// appendStringValue.
bool ConnectionPoolAttachment::toString(Correlation& correlation, std::ostream& out) const {
    out << "serviceType=" << DbServiceType::text(serviceType_) << ",methodType=" << DbMethodType::text(getMethodType())
        << ",poolName=" << correlation.appendStringValue(slotOf(NAME).text)
        << ",dbName=" << correlation.appendStringValue(slotOf(DB).text)
        << ",dbType=" << correlation.appendStringValue(slotOf(DBTYPE).text)
        << ",url=" << correlation.appendStringValue(slotOf(URL).text)
        << ",hostname=" << correlation.appendStringValue(getHostnameValue())
        << ",aggregationId=" << DbAggregationMechanism::name(static_cast<int32_t>(slotOf(AGGREGATION_ID).number));
    return true;
}

void ConnectionPoolAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    switch (step) {
        case SERVICE_TYPE_STEP:
            // The fallback is stored, not just sent, so later messages repeat it even if the
            // method type changes, until computeServiceType or aggregateAsOther sets another.
            if (serviceType_ == DbServiceType::NOT_SET) serviceType_ = getMethodType();
            message.putInt32(13, serviceType_);
            break;
        case DBHOST_STEP: {
            const util::HashableString& dbHost = slotOf(DBHOST).text;
            message.putHashableString(6, dbHost.hasContent() ? dbHost : getHostnameValue());
            break;
        }
        case ENDPOINT_STEP: {
            // Every message carries the endpoint, resolved or not.
            const util::IpContainer::Ptr endpoint = getResolvedEndpoint();
            // An unresolved endpoint is passed as a null pointer, together with the port.
            message.putIpContainer(14, endpoint.get(), getPortNo());
            break;
        }
        default:
            break;
    }
}

// Returns a pool-allocated copy, or null if the pool gives nothing or an object of another class;
// such an object goes back to the pool first.
ConnectionPoolAttachment* ConnectionPoolAttachment::clone(Correlation& correlation) const {
    Attachment* made = correlation.getAttachmentPool().allocate(ID);
    ConnectionPoolAttachment* copy = dynamic_cast<ConnectionPoolAttachment*>(made);
    if (copy == nullptr) {
        if (made != nullptr) correlation.getAttachmentPool().release(made);
        return nullptr;
    }
    // Slots are copied directly because setField would refuse POOL, redirect DBHOST by topology
    // and clear the hash. Looping over the table's rows lets a newly added row be copied without a
    // change here.
    for (int i = 0; i < getKind().table().rows.count; ++i) {
        const ATTACHMENT_FIELD_ID id = getKind().row(i).id;
        Slot& target = copy->slotOf(id);
        const Slot& source = slotOf(id);
        target.text = source.text;
        target.number = source.number;
        target.set = source.set;
    }
    // Host name, port and endpoint are not covered by the slot loop, so they are carried over one
    // by one, the endpoint only if it has been resolved.
    copy->setHostname(getHostnameValue());
    copy->setPortNo(getPortNo());
    if (getResolvedEndpoint()) copy->setResolvedEndpoint(getResolvedEndpoint());
    copy->setChanged(true);
    // The cached hash stays valid for the copy, since its inputs were copied unchanged.
    copy->aggregationHash_ = aggregationHash_;
    copy->serviceType_ = serviceType_;
    return copy;
}

}  // namespace correlation
