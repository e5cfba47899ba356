// The connection side of a database call (kind 28): pool, database, URL,
// user, host and port (resolved like every host-name resolvable kind), the
// database method the node performs, the service type derived from it and
// the aggregation mechanism. Its aggregation hash keys database nodes for
// the database aggregation rule. URLs are kept with their passwords masked.
// Run from its table; the class adds the host/topology rule, the hash, the
// service type and the log text. Created by the attachment pool; every
// operation runs under the attachment's lock.
#pragma once

#include <cstdint>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ConnectionPoolAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static constexpr ATTACHMENT_ID ID = 28;
    enum Field : ATTACHMENT_FIELD_ID {
        POOL = -1,
        SIZE = 0,
        POOL_ID = 1,
        NAME = 2,
        DB = 3,
        URL = 4,
        DBHOST = 5,
        DBTYPE = 6,
        POOL_USERNAME = 7,
        PATH = 8,
        TYPE = 9,
        OCCUPIED_POOL_SIZE = 10,
        USERNAME = 11,
        METHOD_TYPE = 12,
        DBPORTNO = 13,
        TOPOLOGY = 15,
        AGGREGATION_ID = 16,
        AGGREGATION_MECHANISM = 17,
        AGENT_BEHAVIOUR = 30
    };
    static constexpr int32_t TOPOLOGY_LOCAL_IPC = 5;

    static const AttachmentKind& kind();

    ConnectionPoolAttachment();

    // DBHOST goes to dbHost while the topology is local IPC, else to the host
    // name; a negative topology is stored as 0, local IPC makes the host name
    // "localhost". A change of a field the hash is taken over resets it.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    // "serviceType=..,methodType=..,poolName=..,dbName=..,dbType=..,url=..,hostname=..,aggregationId=..".
    bool toString(Correlation& correlation, std::ostream& out) const override;
    // The method type plus the hashes the mechanism names; 0 (not kept) for a
    // mechanism without aggregation.
    uint64_t getAggregationHash(Correlation& correlation) override;
    void aggregateAsOther(Correlation& correlation) override;
    bool allowsMissingExit() const override { return getAgentBehaviour() != 1; }

    // Derives the service type from the method type; false when the method
    // type names none (then the service type is "connection undefined", or,
    // for a method type above 71 or negative, unchanged).
    bool computeServiceType();
    // A copy from the engine's pool with every own field, the host name, port
    // and resolved endpoint; null when the pool hands out none. Throws
    // correlation::PoolShortageException from the pool.
    ConnectionPoolAttachment* clone(Correlation& correlation) const;

    int32_t getMethodType() const { return static_cast<int32_t>(slotOf(METHOD_TYPE).number); }
    void setMethodType(int32_t methodType);
    int32_t getAggregationMechanism() const { return static_cast<int32_t>(slotOf(AGGREGATION_MECHANISM).number); }
    int32_t getServiceType() const { return serviceType_; }
    void setServiceType(int32_t serviceType) { serviceType_ = serviceType; }
    int32_t getTopology() const { return static_cast<int32_t>(slotOf(TOPOLOGY).number); }
    int32_t getAgentBehaviour() const { return static_cast<int32_t>(slotOf(AGENT_BEHAVIOUR).number); }
    const util::HashableString& getUrl() const { return slotOf(URL).text; }
    const util::HashableString& getDbHost() const { return slotOf(DBHOST).text; }

    static constexpr int16_t SERVICE_TYPE_STEP = CUSTOM_STEP;
    static constexpr int16_t DBHOST_STEP = CUSTOM_STEP - 1;
    static constexpr int16_t ENDPOINT_STEP = CUSTOM_STEP - 2;

protected:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;

private:
    uint64_t aggregationHash_;
    int32_t serviceType_;
};

}  // namespace correlation
