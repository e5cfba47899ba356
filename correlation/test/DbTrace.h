// A traced path whose root calls database methods at depth 1, each with a
// pool attachment and (optionally) a statement, on an engine of
// CorrelationFixture.h with the "ADK-DB" rule the Node.js agent registers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/aggregation/AdkDbAggregationRule.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/SQLAttachment.h"

namespace correlationtest {

using correlation::AdkDbAggregationRule;
using correlation::AggregationResult;
using correlation::AttachmentValue;
using correlation::ConnectionPoolAttachment;
using correlation::Correlation;
using correlation::Node;
using correlation::SQLAttachment;

constexpr correlation::Ticks MS = 1000000;

inline AttachmentValue stringValue(const std::string& value) {
    return AttachmentValue::string(util::HashableString(value, 1209));
}
inline AttachmentValue integerValue(int64_t value) { return AttachmentValue::integer(value); }

// One database call: the pool's method type, the statement's (none: -1).
struct Call {
    int32_t poolMethod;
    int32_t statementMethod;
    const char* statement;
    bool fails;
};

// A traced path whose root calls database methods at depth 1, each with a
// pool attachment of the rule's mechanism and (optionally) a statement,
// processed by the "ADK-DB" rule the Node.js agent registers.
class DbTrace : public correlationtest::Engine {
public:
    // withRule: the "ADK-DB" rule is registered.
    explicit DbTrace(const correlationtest::EngineOptions& options = correlationtest::EngineOptions(),
                     bool withRule = true)
        : Engine(options), rule("ADK-DB", agent::AGENT_TYPE_UNKNOWN, 8, false, 0), e(*engine), handle(start()) {
        if (withRule) {
            EXPECT_TRUE(e.registerAggregationRule(&rule));
        }
        EXPECT_TRUE(e.methodEnter(handle, event(1, now), false));
        correlation::SubPathAccess access(true);
        path = e.accessSubPath(handle, access, "test", false);
    }
    ~DbTrace() {
        if (!ended) end();
        releaseFinished();
    }

    // leave false: the call is entered only (its serial number is next - 1).
    Node* call(const Call& call, int32_t bindValues = 0, bool leave = true) {
        const correlation::SerialNo serial = next++;
        set(serial, 28, ConnectionPoolAttachment::AGGREGATION_MECHANISM, integerValue(8));
        set(serial, 28, ConnectionPoolAttachment::NAME, stringValue("pool"));
        set(serial, 28, ConnectionPoolAttachment::METHOD_TYPE, integerValue(call.poolMethod));
        if (call.statementMethod >= 0) {
            set(serial, 27, SQLAttachment::STATEMENT, stringValue(call.statement));
            set(serial, 27, SQLAttachment::METHOD_TYPE, integerValue(call.statementMethod));
            for (int32_t i = 0; i < bindValues; ++i)
                set(serial, 27, SQLAttachment::BIND_VALUES, stringValue(std::to_string(i)));
        }
        if (call.fails) set(serial, 20, correlation::ExceptionAttachment::THROWABLE, stringValue("Error"));
        now += MS;
        EXPECT_TRUE(e.methodEnter(handle, event(serial, now), false));
        Node* node = path->getCurrentNode();
        if (!leave) return node;
        now += 2 * MS;
        if (call.fails) {
            EXPECT_TRUE(e.methodException(handle, event(serial, now)));
        } else {
            EXPECT_TRUE(e.methodExit(handle, event(serial, now)));
        }
        return node;
    }

    // A plain method node around what follows, left by close.
    correlation::SerialNo open() {
        const correlation::SerialNo serial = next++;
        now += MS;
        EXPECT_TRUE(e.methodEnter(handle, event(serial, now), false));
        return serial;
    }
    void close(correlation::SerialNo serial) {
        now += MS;
        EXPECT_TRUE(e.methodExit(handle, event(serial, now)));
    }
    // An outgoing call's link node under the current node.
    void link() {
        now += MS;
        const correlation::HLink outgoing = e.createLink(handle);
        EXPECT_NE(0u, outgoing);
        EXPECT_TRUE(e.addLink(handle, false, 5, now, outgoing));
    }
    // A method node (entered, then left) whose next-node attachments fields sets.
    template <class Fields>
    Node* node(Fields fields) {
        const correlation::SerialNo serial = next++;
        fields(serial);
        now += MS;
        EXPECT_TRUE(e.methodEnter(handle, event(serial, now), false));
        Node* entered = path->getCurrentNode();
        now += MS;
        EXPECT_TRUE(e.methodExit(handle, event(serial, now)));
        return entered;
    }
    // An attachment of the kind, without fields, for the next node of the serial number.
    void attach(correlation::SerialNo serial, correlation::ATTACHMENT_ID id) {
        EXPECT_NE(0u, e.getAttachment(handle, serial, id, correlation::NEXT_NODE_EVENT));
    }
    void set(correlation::SerialNo serial, correlation::ATTACHMENT_ID id, correlation::ATTACHMENT_FIELD_ID field,
             const AttachmentValue& value, int32_t target = correlation::NEXT_NODE_EVENT) {
        const correlation::HAttachment attachment = e.getAttachment(handle, serial, id, target);
        ASSERT_NE(0u, attachment);
        ASSERT_TRUE(e.setAttachmentField(handle, attachment, field, value));
    }

    void end() {
        ended = true;
        EXPECT_TRUE(e.methodExit(handle, event(1, now)));
        EXPECT_TRUE(e.endPath(handle, -1, false));
    }

    // The aggregator's decision for the node, merged as the node processing
    // does (a refused node keeps no decision: it is marked done).
    uint8_t aggregate(Node* node) {
        node->aggregate(e, *path);
        const uint8_t action = node->getAggregationResult().action;
        if (action == AggregationResult::Unprocessed && (node->getStateMarks() & Node::STATE_DONE) != 0) {
            return AggregationResult::Rejected;
        }
        return action;
    }

    AdkDbAggregationRule rule;
    Correlation& e;
    correlation::HTessline handle;
    correlation::SubPath* path = nullptr;
    correlation::SerialNo next = 2;
    bool ended = false;

private:
    static Correlation::MethodNodeParameter event(correlation::SerialNo serial, correlation::Ticks time) {
        return Correlation::MethodNodeParameter{serial, 10, 0, time, -1, -1};
    }
};

template <class Kind>
Kind* attachmentOf(Node* node, correlation::ATTACHMENT_ID id) {
    return dynamic_cast<Kind*>(node->getAttachment(id));
}

}  // namespace correlationtest
