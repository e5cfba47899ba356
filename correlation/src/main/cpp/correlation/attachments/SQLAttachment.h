// A database statement on a trace node (kind 27): the statement text, its
// bind values and keys (one container per call folded into the node), rows
// returned, fetch size, round trips, the method type and the service type
// derived from it. The statement is normalised once (literals replaced) and
// interned through the engine's normalisation cache; a statement without a
// method type gets one from its first keyword. Written as field 19 of the
// node message: the service type once, every other value once after it was
// set, the bind values every time. Run from its table for names, value kinds
// and the plain fields; created by the attachment pool, used under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class SQLAttachment : public TableAttachment<Attachment> {
public:
    static constexpr ATTACHMENT_ID ID = 27;
    enum Field : ATTACHMENT_FIELD_ID {
        STATEMENT = 0,
        BIND_VALUES = 1,
        NUM_ROWS_RETURNED = 2,
        METHOD_TYPE = 3,
        RESULTSET_FETCH_SIZE = 5,
        ROUND_TRIPS = 6,
        BIND_KEYS = 7
    };
    static constexpr int32_t MAXIMUM_STATEMENT_LENGTH = 4096;

    // The bind values and keys of one call, in arrival order.
    struct BindValueContainer {
        std::vector<util::HashableString> values;
        std::vector<util::HashableString> keys;
    };

    static const AttachmentKind& kind();

    SQLAttachment();

    // A new statement clears the normalised mark; bind values and keys go to
    // the first container. Throws std::invalid_argument for another id or a
    // value of the wrong kind (unchanged then).
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    // "serviceType=..,methodType=..,sqlStatement=..,rows=..,fetchsize=..,roundtrips=..".
    bool toString(Correlation& correlation, std::ostream& out) const override;
    // 0 without a method type; else the statement's hash (2h+1 for a prepare
    // while prepares aggregate apart from executions).
    uint64_t getAggregationHash(Correlation& correlation) override;
    // "Other statements", service type undefined.
    void aggregateAsOther(Correlation& correlation) override;
    // Normalises and interns the statement once (through the engine's
    // normalisation cache) and derives a missing method type from it.
    void applyAggregationMechanism(Correlation& correlation, const Node& node) override;
    // A MongoDB find waits for its service type; everything else may go.
    bool allowsMissingExit() const override;

    // Moves the other attachment's containers behind this one's while fewer
    // than limit are held; false when a container was dropped. The other
    // keeps an empty list. Throws util::AssertionErrorException
    // "mergableAttachment!=nullptr".
    [[nodiscard]] bool mergeBindValues(SQLAttachment* mergableAttachment, uint32_t limit);
    // The service type of the method type (100 when forced); nothing for a
    // method type above 71 or negative.
    void computeServiceType(bool forced);
    // Hands a connection method type (12 to 14) to the node's pool attachment
    // while that has none: in place, or on a copy when other nodes share it.
    // Requires: the caller holds this attachment's lock (the pool's is taken here).
    void propagateConnectionMethodType(Correlation& correlation, int32_t methodType, const Node* node);

    // The method type a statement's first keyword stands for: 0 for an empty
    // text, 3 (execute) for a short or unknown one.
    static int32_t deriveMethodType(const char* text, size_t length);

    int32_t getMethodType() const { return static_cast<int32_t>(slotOf(METHOD_TYPE).number); }
    void setMethodType(int32_t methodType);
    int32_t getServiceType() const { return serviceType_; }
    void setServiceType(int32_t serviceType) { serviceType_ = serviceType; }
    int32_t getRowsReturned() const { return static_cast<int32_t>(slotOf(NUM_ROWS_RETURNED).number); }
    void setRowsReturned(int32_t rows);
    // Adds to a known row count, else sets it.
    void accumulateRowsReturned(int32_t rows) {
        setRowsReturned(getRowsReturned() >= 0 ? getRowsReturned() + rows : rows);
    }
    int32_t getFetchSize() const { return static_cast<int32_t>(slotOf(RESULTSET_FETCH_SIZE).number); }
    void setFetchSize(int32_t fetchSize);
    const util::HashableString& getStatement() const { return slotOf(STATEMENT).text; }
    bool isNormalized() const { return normalized_; }
    // Null until the first bind value or key.
    const std::vector<BindValueContainer>* getBindValues() const { return bindValues_.get(); }

    static constexpr int16_t SERVICE_TYPE_STEP = CUSTOM_STEP;
    static constexpr int16_t BIND_VALUES_STEP = CUSTOM_STEP - 1;

protected:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;

private:
    void setNumber(ATTACHMENT_FIELD_ID id, int32_t value);
    void deriveFrom(Correlation& correlation, const char* text, size_t length, const Node& node);
    void writeBindValues(AttachmentMessageEncoder& message, bool oldForm) const;

    bool serviceTypeSent_;
    bool normalized_;
    int32_t serviceType_;
    std::unique_ptr<std::vector<BindValueContainer>> bindValues_;
};

// The aggregation mechanism of the node's first pool attachment; 0 without
// one. Throws util::AssertionErrorException "node!=NULL".
int32_t getAggregationMechanism(const Node* node);

}  // namespace correlation
