/*
 * Exercises sub-paths and nodes directly, without sending messages. PathUnderTest starts a path
 * and keeps access to it until its destructor ends and releases the path. Its enter and exit
 * follow the order of calls the classes need: check the limits, take a node, fill it and add it;
 * later pop it, compute its times against the parent and mark it exited. Attachments come from the
 * engine's pool and are put on a path or node by hand.
 */
#include <gtest/gtest.h>

#include "CorrelationFixture.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/DirectAttachments.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalStateException.h"

namespace {

using correlation::Node;
using correlation::SubPath;
using correlationtest::Engine;
using correlationtest::EngineOptions;

// A started sub-path taken from the engine's table with exclusive access.
class PathUnderTest {
public:
    explicit PathUnderTest(Engine& engine) : engine_(engine), access_(false) {
        handle_ = engine.start();
        path = engine.engine->accessSubPath(handle_, access_, "test", false);
    }
    // Access is given up first, because endPath reaches the path through its handle and not
    // through this object's access. A test may have ended the path itself, and a second
    // SubPath::end throws, hence the check.
    ~PathUnderTest() {
        access_.release();
        if (!path->isEnded()) (void)engine_.engine->endPath(handle_, -1, false);
        engine_.releaseFinished();
    }

    // Enters a method node with the serial number; false when the limits refuse it.
    bool enter(correlation::SerialNo serialNo) {
        // The limits are checked before a node is taken from the pool, so a refusal leaves nothing
        // to give back. The check also does the counting and logging of refused nodes.
        if (!path->checkNodeLimits(*engine_.engine)) return false;
        Node* node = engine_.engine->takeNode();
        node->setType(Node::Method);
        node->setSerialNo(serialNo);
        node->setEntryTime(engine_.now.load());
        path->addMethodNode(*engine_.engine, *node);
        return true;
    }

    // popNode also hands out the parent, which calculateNodeData needs to add this node's duration
    // to the parent's children time. The returned node still belongs to the path; null means
    // nothing was popped.
    Node* exit(correlation::SerialNo serialNo) {
        Node* parent = nullptr;
        Node* node = path->popNode(*engine_.engine, parent, serialNo, false);
        if (node != nullptr) {
            node->calculateNodeData(*engine_.engine, parent, engine_.now.load(), -1);
            node->setExited(true);
        }
        return node;
    }

    SubPath* path;

private:
    Engine& engine_;
    correlation::SubPathAccess access_;
    correlation::HTessline handle_;
};

TEST(SubPath, nodeListLimitIsReportedOnceAndEveryLaterNodeIsCounted) {
    Engine engine;
    engine.flags.setIntFlag("correlation.maxNodesPerPath", 3, false);
    engine.engine->reloadConfiguration();
    PathUnderTest test(engine);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(test.enter(i));
    EXPECT_FALSE(test.enter(4));
    EXPECT_FALSE(test.enter(5));
    // With a limit of 3, nodes 4 and 5 are refused: the log has one line for both, but the skipped
    // count rises to 2.
    EXPECT_EQ(1u, engine.log.count("Node not added, nodeListSize 3 reached")) << engine.log.joined();
    EXPECT_EQ(2, test.path->getSkippedNodeCount());
    EXPECT_EQ(SubPath::LIMIT_NODES_PER_PATH, test.path->getLimitMarks() & SubPath::LIMIT_NODES_PER_PATH);
}

TEST(SubPath, theNodeStackLimitRefusesTheNodeAtTheLimitsDepth) {
    EngineOptions options;
    options.startup.nodeCallStackLimit = 5;
    Engine engine(options);
    PathUnderTest test(engine);
    // No node is exited, so the depth grows from 0 to 4. The sixth would sit at depth 5, which
    // equals the limit and is refused.
    for (int depth = 0; depth < 5; ++depth) ASSERT_TRUE(test.enter(depth + 1)) << depth;
    EXPECT_EQ(4, test.path->getCurrentNode()->getDepth());
    EXPECT_FALSE(test.enter(6));
    EXPECT_TRUE(engine.log.contains("Node not added, subPathNodeCallstackLimit 5 reached")) << engine.log.joined();
}

TEST(SubPath, aMismatchedSerialNumberStillClosesTheNodeAndWarns) {
    Engine engine;
    PathUnderTest test(engine);
    ASSERT_TRUE(test.enter(1));
    ASSERT_TRUE(test.enter(2));
    engine.now += 100;
    // Serial number 9 matches no open node, yet the top of the stack, number 2, is closed. It was
    // entered 100 before, and that duration also reaches node 1 as children time.
    Node* closed = test.exit(9);
    ASSERT_NE(nullptr, closed);
    EXPECT_EQ(2u, closed->getSerialNo());
    EXPECT_EQ(100, closed->getDuration());
    EXPECT_TRUE(engine.log.contains("is called with SerialNo 9, but top of stack had SerialNo 2"))
        << engine.log.joined();
    EXPECT_EQ(1u, test.path->getCurrentNode()->getSerialNo());
    EXPECT_EQ(100, test.path->getCurrentNode()->getChildrenTime());
}

TEST(SubPath, endingWithAnOpenMethodNodeSetsTheAgentError) {
    Engine engine;
    PathUnderTest test(engine);
    ASSERT_TRUE(test.enter(1));
    EXPECT_TRUE(test.path->end(*engine.engine, 10, false));
    EXPECT_EQ(SubPath::ERROR_METHOD_EXIT_MISSING, test.path->getAgentError());
    EXPECT_EQ(1u, engine.log.count("inconsistency (MethodExitMissing)")) << engine.log.joined();

    // This path has an open method node as well, but it is marked as ignored and ended with the
    // flag set, and its agent error stays 0.
    PathUnderTest ignored(engine);
    ASSERT_TRUE(ignored.enter(1));
    ignored.path->setIgnored();
    EXPECT_TRUE(ignored.path->end(*engine.engine, 10, true));
    EXPECT_EQ(0u, ignored.path->getAgentError());
    EXPECT_EQ(-1, ignored.path->getSkippedNodeCount()) << "no skip count once ended with the flag";
}

TEST(SubPath, lifecyclePreconditions) {
    Engine engine;
    // This sub-path does not come from the engine's table, so the test releases its attachment and
    // nodes itself at the end.
    SubPath path;
    EXPECT_THROW(path.end(*engine.engine, 0, false), util::AssertionErrorException);
    path.getKey().tagId = -4;
    EXPECT_THROW(path.start(*engine.engine, nullptr, 0, 0, 1, false), util::AssertionErrorException);
    path.getKey().tagId = 0;
    EXPECT_TRUE(path.start(*engine.engine, nullptr, 0, 0, 1, false)) << "without a link, a root path";
    EXPECT_THROW(path.start(*engine.engine, nullptr, 0, 0, 1, false), util::IllegalStateException);
    correlation::Attachment* attachment = engine.engine->getAttachmentPool().allocate(22);
    EXPECT_EQ(65537u, correlation::handleGeneration(path.insertAttachment(attachment)));
    EXPECT_TRUE(path.end(*engine.engine, 0, false));
    EXPECT_THROW(path.end(*engine.engine, 0, false), util::AssertionErrorException);
    ASSERT_TRUE(engine.engine->getDirectAttachments().add(attachment, nullptr));
    path.releaseAttachment(*engine.engine, attachment);
    // The address serves just as a number for the lookup; the released attachment is not
    // dereferenced.
    EXPECT_EQ(nullptr, engine.engine->getDirectAttachments().find(reinterpret_cast<uintptr_t>(attachment)))
        << "a released attachment's address is no longer accepted";
    path.releaseNodes(*engine.engine);
}

TEST(SubPath, nextNodeAttachmentsMoveIntoTheNextNode) {
    Engine engine;
    PathUnderTest test(engine);
    correlation::AttachmentPool& pool = engine.engine->getAttachmentPool();
    std::vector<correlation::Attachment*> attachments;
    for (int i = 0; i < 16; ++i) {
        attachments.push_back(pool.allocate(22));
        // The first attachment gets id 27 and the other fifteen share id 22, so equal ids are
        // accepted when the last argument is false. With true, an entry of the same id is
        // replaced, which works even when the table is full.
        ASSERT_TRUE(test.path->addNextNodeAttachment(attachments.back(), 22 + (i == 0 ? 5 : 0), false));
    }
    correlation::Attachment* extra = pool.allocate(22);
    EXPECT_FALSE(test.path->addNextNodeAttachment(extra, 24, false)) << "a seventeenth is refused";
    EXPECT_TRUE(test.path->addNextNodeAttachment(extra, 27, true)) << "replacing an existing id works";
    // The replaced attachment is no longer held by the path, so the test returns it to the pool.
    pool.release(attachments[0]);
    ASSERT_TRUE(test.enter(0));
    EXPECT_EQ(16u, test.path->getCurrentNode()->getAttachmentCount());
    EXPECT_EQ("<none>", test.path->nextNodeAttachmentsToString());
    EXPECT_EQ(extra, test.path->getCurrentNode()->getAttachment(27));
}

TEST(Node, holdsAtMostSixteenAttachmentsAndChecksSerialNumbers) {
    Engine engine;
    PathUnderTest test(engine);
    ASSERT_TRUE(test.enter(5));
    Node* node = test.path->getCurrentNode();
    correlation::AttachmentPool& pool = engine.engine->getAttachmentPool();
    correlation::Attachment* other = pool.allocate(22);
    other->setSerialNo(6);
    EXPECT_FALSE(node->addAttachment(*engine.engine, *test.path, other, false));
    EXPECT_TRUE(engine.log.contains("differs from Nodes SerialNo 5")) << engine.log.joined();
    // Serial number 6 was refused on a node with number 5, while 0 matches any node. Together with
    // the fifteen added in the loop, this one fills the table to 16.
    other->setSerialNo(0);
    EXPECT_TRUE(node->addAttachment(*engine.engine, *test.path, other, false)) << "no serial number: any node";
    std::vector<correlation::Attachment*> added = {other};
    for (int i = 1; i < 16; ++i) {
        added.push_back(pool.allocate(22));
        ASSERT_TRUE(node->addAttachment(*engine.engine, *test.path, added.back(), false)) << i;
    }
    correlation::Attachment* seventeenth = pool.allocate(22);
    EXPECT_FALSE(node->addAttachment(*engine.engine, *test.path, seventeenth, false));
    pool.release(seventeenth);
    EXPECT_EQ(other, node->getAttachment(22)) << "the first of several with one id";
    // The attachments were put on the node alone; here they are entered with the path too, before
    // the destructor ends and releases it.
    for (correlation::Attachment* attachment : added) test.path->insertAttachment(attachment);
}

TEST(Node, timesAndSuspensions) {
    Engine engine;
    Node node;
    EXPECT_FALSE(node.endSuspension(10, 10));
    // Without an entry time there is nothing to subtract from, so the call throws and the duration
    // keeps its unset value of -1. An entry time of 0, as set below, is valid.
    EXPECT_THROW(node.calculateNodeData(*engine.engine, nullptr, 100, 100), util::IllegalStateException);
    EXPECT_EQ(-1, node.getDuration());

    node.setEntryTime(0);
    node.setEntryCpuTime(50);
    EXPECT_TRUE(node.startSuspension(10, 60));
    // A second start is refused and does not move the first: the idle time is 30 - 10 = 20 and not
    // 30 - 20 = 10, and the suspended CPU time is 65 - 60 = 5.
    EXPECT_FALSE(node.startSuspension(20, 70));
    EXPECT_TRUE(node.endSuspension(30, 65));
    EXPECT_EQ(20, node.getIdleTime());
    EXPECT_EQ(5, node.getSuspendedCpuTime());
    Node parent;
    node.calculateNodeData(*engine.engine, &parent, 100, 40);
    // The duration is the full 100 - 0; the idle time of 20 is not taken off.
    EXPECT_EQ(100, node.getDuration());
    EXPECT_EQ(0, node.getCpuDuration()) << "CPU time below the entry's is clamped to 0";
    node.calculateNodeData(*engine.engine, &parent, 100, 1000);
    EXPECT_EQ(100, node.getCpuDuration()) << "CPU time above the wall time is clamped to it";
    // Both calls added 100 to the parent, so calculateNodeData must run once per node in real use
    // or the children time is counted twice.
    EXPECT_EQ(200, parent.getChildrenTime());
}

}  // namespace

namespace {

TEST(SubPath, attachmentsOfTheCurrentAndOfASpecificNode) {
    correlationtest::Engine engine;
    PathUnderTest test(engine);
    ASSERT_TRUE(test.enter(1));
    ASSERT_TRUE(test.enter(2));
    correlation::Node* held = nullptr;
    correlation::Attachment* locked = nullptr;
    correlation::Attachment* created = test.path->getCurrentNodeAttachment(*engine.engine, 2, 21, held, locked);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(created, locked) << "created and locked for the caller";
    EXPECT_EQ(test.path->getCurrentNode(), held);
    EXPECT_EQ(1u, held->getUseCount());
    EXPECT_EQ(created, test.path->findAttachment(created->getHandle()));
    locked->unlock();
    held->removeUse();

    correlation::Attachment* again = nullptr;
    EXPECT_EQ(created, test.path->getCurrentNodeAttachment(*engine.engine, 2, 21, held, again));
    again->unlock();
    held->removeUse();
    correlation::Attachment* mismatch = nullptr;
    // The serial number mismatch gives a null result, but the attachment is still locked and the
    // node still held. The caller has to release both here too, so cleanup must go by the output
    // arguments and not by the result.
    EXPECT_EQ(nullptr, test.path->getCurrentNodeAttachment(*engine.engine, 7, 21, held, mismatch));
    EXPECT_TRUE(
        engine.log.contains("Prohibit accessing attachment of type LoggingAttachment because its SerialNo 2 "
                            "differs from given SerialNo 7"))
        << engine.log.joined();
    mismatch->unlock();
    held->removeUse();

    correlation::Attachment* outer = nullptr;
    // Node 2 is the current one, but serial number 1 selects its parent. This call locks the
    // attachment without handing out a held node, so the unlock is enough. Number 9 fits no node
    // and gives null.
    correlation::Attachment* onParent = test.path->getSpecificNodeAttachment(*engine.engine, 1, 27, outer);
    ASSERT_NE(nullptr, onParent);
    EXPECT_EQ(onParent, test.path->getCurrentNode()->getParent()->getAttachment(27));
    outer->unlock();
    correlation::Attachment* none = nullptr;
    EXPECT_EQ(nullptr, test.path->getSpecificNodeAttachment(*engine.engine, 9, 27, none));
}

}  // namespace
