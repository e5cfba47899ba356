/*
 * Checks the database and exception attachments from setField to the parsed protobuf message. A
 * helper plays one turn of the node writer: it asks whether there is content, encodes it, clears
 * the change flag and parses the bytes again. Which values are repeated in a later turn differs by
 * attachment, so many tests write the same object twice. SQL statements also pass through the
 * engine's string cache and normalisation cache, which the tests fill, bypass or share between
 * threads. Each test builds its own engine where it needs one, so cache sizes can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationFixture.h"
#include "correlation/AttachmentPool.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/SqlAggregationAttachment.h"
#include "correlation/detail/SqlNormalizationCache.h"
#include "correlation/detail/StringHash.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/AssertionErrorException.h"
#include "util/HashBytes.h"

namespace {

using correlation::AttachmentValue;
using correlation::ConnectionPoolAttachment;
using correlation::ExceptionAttachment;
using correlation::Node;
using correlation::SQLAttachment;
namespace pm = protocols::messages;

// The code page is part of the string hash, so expected hashes below must be computed with 1209 as
// well.
AttachmentValue dbText(const std::string& value) { return AttachmentValue::string(util::HashableString(value, 1209)); }
AttachmentValue dbNumber(int64_t value) { return AttachmentValue::integer(value); }

// The written flag tells an attachment that declined to write from one that wrote an empty
// message.
struct DbWritten {
    pm::NodeMessage node;
    std::string pathLog;
    bool written = false;
};

// One turn of the node writer: the attachment's message when it has content.
DbWritten write(correlation::Attachment& attachment, bool finished, correlation::Correlation* engine = nullptr,
                Node* node = nullptr) {
    DbWritten result;
    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder message(output);
    // The context only borrows the encoder, the node and the log string, so it must not be used
    // after this call.
    correlation::NodeMessageEncoder context{engine, nullptr, node, &message, finished, &result.pathLog};
    // Returning early leaves the change flag as it was, so an attachment held back while its node
    // runs can still be written later.
    if (!attachment.hasContent(context) || (attachment.requiresFinishedNode() && !finished)) return result;
    attachment.fillProtostream(context);
    // Cleared after the fill, as part of the turn. Tests that write the same attachment again
    // raise the flag themselves or set a field first.
    attachment.setChanged(false);
    EXPECT_TRUE(message.isActive());
    const std::vector<uint8_t> bytes = output.toMessage();
    // Parsing with the generated classes checks the hand-encoded bytes against the message
    // definition, not against the encoder itself.
    EXPECT_TRUE(result.node.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    result.written = true;
    return result;
}

std::string logText(correlation::Correlation& engine, const correlation::Attachment& attachment) {
    std::ostringstream out;
    EXPECT_TRUE(attachment.toString(engine, out));
    return out.str();
}

// --- Connection pool ---------------------------------------------------------

TEST(ConnectionPoolAttachment, hostAndTopologyOrderDecideWhatIsSentAndResolved) {
    struct Case {
        const char* what;
        bool topologyFirst;
        const char* dbHost;
        const char* resolved;
    };
    const Case cases[] = {
        {"host, then local IPC: the host name is overwritten", false, "localhost", "localhost"},
        {"local IPC, then host: the host is sent, localhost resolved", true, "db.example", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionPoolAttachment pool;
        // The order of the two sets is the point. A local topology set last replaces the stored
        // host name, while a host set after it is kept.
        if (c.topologyFirst) pool.setField(ConnectionPoolAttachment::TOPOLOGY, dbNumber(5));
        pool.setField(ConnectionPoolAttachment::DBHOST, dbText("db.example"));
        if (!c.topologyFirst) pool.setField(ConnectionPoolAttachment::TOPOLOGY, dbNumber(5));
        util::HashableString resolved;
        // The resolved name is separate from the host that is sent: with a local topology it is
        // localhost in both cases, even when db.example goes out.
        ASSERT_TRUE(pool.getHostname(resolved));
        EXPECT_EQ(c.resolved, resolved.text());
        const DbWritten written = write(pool, false);
        ASSERT_TRUE(written.node.has_connectionpool());
        EXPECT_EQ(c.dbHost, written.node.connectionpool().dbhost().value());
        EXPECT_EQ(pm::attachment::TOPOLOGY_LOCAL_IPC, written.node.connectionpool().topology());
    }
}

TEST(ConnectionPoolAttachment, storesWritesAndDerivesAsTheTablesSay) {
    correlationtest::Engine engine;
    ConnectionPoolAttachment pool;
    pool.setField(ConnectionPoolAttachment::TOPOLOGY, dbNumber(-3));
    // A negative topology is stored as 0.
    EXPECT_EQ(0, pool.getTopology());
    EXPECT_THROW(pool.setField(14, dbNumber(1)), std::invalid_argument);
    EXPECT_THROW(pool.setField(ConnectionPoolAttachment::POOL, dbNumber(1)), std::invalid_argument);
    // An id without an entry is named by its number, while -1 has a name of its own.
    EXPECT_EQ("14", pool.getFieldName(14));
    EXPECT_EQ("CONNECTION_POOL_POOL", pool.getFieldName(-1));
    pool.setField(ConnectionPoolAttachment::AGGREGATION_ID, dbNumber(7));
    // The setter accepts the value 7; only the log marks it as invalid.
    EXPECT_NE(std::string::npos, logText(*engine.engine, pool).find(",aggregationId=invalid/bug"));

    // Never set: the method type goes out as the service type and stays; every value in every message.
    pool.setField(ConnectionPoolAttachment::METHOD_TYPE, dbNumber(6));
    pool.setField(ConnectionPoolAttachment::SIZE, dbNumber(10));
    pool.setField(ConnectionPoolAttachment::POOL_ID, dbNumber(-5));
    pool.setField(ConnectionPoolAttachment::NAME, dbText("main"));
    // Written while the node runs, then again once it ended: nothing was reset.
    for (bool finished : {false, true}) {
        const DbWritten written = write(pool, finished);
        const pm::attachment::ConnectionPoolAttachmentMessage& message = written.node.connectionpool();
        // computeServiceType was never called here. The write itself takes over method type 6 as
        // the service type and stores it, as the check after the loop shows.
        EXPECT_EQ(6, message.servicetype());
        EXPECT_EQ(10, message.poolsize());
        EXPECT_FALSE(message.has_id()) << "a negative id is left out";
        EXPECT_EQ("main", message.poolname().value());
        EXPECT_TRUE(message.has_topology());
        EXPECT_TRUE(message.has_hostipcontainer()) << "the endpoint goes out unresolved, every time";
    }
    EXPECT_EQ(6, pool.getServiceType());

    struct Derivation {
        int32_t methodType;
        int32_t serviceType;
        bool derived;
    };
    // The flag does not say whether a service type was stored: method type 4 yields 200 and still
    // returns false. Callers must read the service type itself.
    const Derivation derivations[] = {{4, 200, false}, {12, 201, true}, {3, 102, true},
                                      {50, 50, true},  {72, -1, false}, {-2, -1, false}};
    for (const Derivation& d : derivations) {
        SCOPED_TRACE(d.methodType);
        ConnectionPoolAttachment fresh;
        fresh.setField(ConnectionPoolAttachment::METHOD_TYPE, dbNumber(d.methodType));
        EXPECT_EQ(d.derived, fresh.computeServiceType());
        EXPECT_EQ(d.serviceType, fresh.getServiceType());
    }
}

TEST(ConnectionPoolAttachment, aggregationHashByMechanismAndResetWhenItsFieldsChange) {
    correlationtest::Engine engine;
    ConnectionPoolAttachment pool;
    pool.setField(ConnectionPoolAttachment::METHOD_TYPE, dbNumber(3));
    pool.setField(ConnectionPoolAttachment::NAME, dbText("pool"));
    pool.setField(ConnectionPoolAttachment::DB, dbText("orders"));
    pool.setField(ConnectionPoolAttachment::URL, dbText("postgres://db/orders"));
    // Without a mechanism the hash stays 0, whatever other fields are set.
    EXPECT_EQ(0u, pool.getAggregationHash(*engine.engine)) << "no mechanism";
    // The part common to both mechanisms: method type 3 plus the hashes of the pool name and the
    // database name.
    const uint64_t base = 3 + correlation::stringHash(util::HashableString("pool", 1209)) +
                          correlation::stringHash(util::HashableString("orders", 1209));
    pool.setField(ConnectionPoolAttachment::AGGREGATION_MECHANISM, dbNumber(2));
    // Mechanism 2 adds its own number to the base. Mechanism 8 below adds the hashes of the URL
    // and the host instead.
    EXPECT_EQ(base + 2, pool.getAggregationHash(*engine.engine));

    pool.setField(ConnectionPoolAttachment::AGGREGATION_MECHANISM, dbNumber(8));
    // No host is set yet, so the hash of a default string takes its place in the sum.
    const uint64_t urlAndHost = correlation::stringHash(util::HashableString("postgres://db/orders", 1209)) +
                                correlation::stringHash(util::HashableString());
    EXPECT_EQ(base + urlAndHost, pool.getAggregationHash(*engine.engine));
    // A host set after the first hash counts (the old hash would have stayed for good).
    pool.setField(ConnectionPoolAttachment::DBHOST, dbText("db"));
    EXPECT_EQ(base + correlation::stringHash(util::HashableString("postgres://db/orders", 1209)) +
                  correlation::stringHash(util::HashableString("db", 1209)),
              pool.getAggregationHash(*engine.engine));
}

// Masking happens in setField, before the URL is stored, so the getter, the log and the message
// all see the masked form. The cases cover a password before the host, one in a semicolon list and
// one in a query string; user names stay, and a URL without a password is unchanged.
TEST(ConnectionPoolAttachment, passwordsInUrlsAreMaskedWhenSet) {
    correlationtest::Engine engine;
    const struct {
        const char* url;
        const char* kept;
    } cases[] = {
        {"postgres://app:s3cret@db:5432/orders", "postgres://app:****@db:5432/orders"},
        {"jdbc:sqlserver://db;user=sa;password=s3cret;database=x",
         "jdbc:sqlserver://db;user=sa;password=****;database=x"},
        {"mysql://db/orders?user=app&PWD=s3cret", "mysql://db/orders?user=app&PWD=****"},
        {"mongodb://db/orders", "mongodb://db/orders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ConnectionPoolAttachment pool;
        pool.setField(ConnectionPoolAttachment::URL, dbText(c.url));
        EXPECT_EQ(c.kept, pool.getUrl().text());
        // Searches the whole log line, so a copy of the password in any other field would be found
        // too.
        EXPECT_EQ(std::string::npos, logText(*engine.engine, pool).find("s3cret"));
        EXPECT_EQ(c.kept, write(pool, false).node.connectionpool().url().value());
    }
}

// --- SQL statement -------------------------------------------------------------

TEST(SQLAttachment, freshAttachmentWritesOnlyItsMethodTypeOnce) {
    SQLAttachment sql;
    EXPECT_THROW(sql.setField(4, dbNumber(1)), std::invalid_argument);
    EXPECT_EQ("4", sql.getFieldName(4));
    const DbWritten first = write(sql, false);
    ASSERT_TRUE(first.written);
    // An untouched method type of 0 is taken over as the service type and is the only field sent.
    EXPECT_EQ("serviceType: 0", first.node.sql().ShortDebugString());
    // Computing the service type again after it was sent does not make it go out a second time.
    sql.computeServiceType(false);
    sql.setField(SQLAttachment::NUM_ROWS_RETURNED, dbNumber(5));
    const DbWritten second = write(sql, false);
    EXPECT_FALSE(second.node.sql().has_servicetype()) << "the service type goes out once";
    EXPECT_EQ(5, second.node.sql().rowsreturned());
    // The row count was reset by the write before, so a further turn has no value to send.
    EXPECT_FALSE(write(sql, false).node.sql().has_rowsreturned()) << "each value once";
}

TEST(SQLAttachment, numbersTheEngineSetsDirectlyAreSentOnceLikeSetFields) {
    SQLAttachment sql;
    // This turn uses up the service type, so the checks below concern only the numbers set
    // directly.
    static_cast<void>(write(sql, false));
    sql.setRowsReturned(3);
    sql.setFetchSize(50);
    sql.setChanged(true);
    const DbWritten first = write(sql, false);
    EXPECT_EQ(3, first.node.sql().rowsreturned());
    EXPECT_EQ(50, first.node.sql().resultsetfetchsize());
    // Raising the flag alone must not resend old numbers: they were reset to their unset value by
    // the first write.
    sql.setChanged(true);
    const DbWritten second = write(sql, false);
    EXPECT_FALSE(second.node.sql().has_rowsreturned());
    EXPECT_FALSE(second.node.sql().has_resultsetfetchsize());
    EXPECT_EQ(-1, sql.getFetchSize()) << "reset after the write";
}

TEST(SQLAttachment, serviceTypesFromMethodTypes) {
    correlationtest::Engine engine;
    // Types 50 and 6 are mapped to 50 and 104, but forcing changes the outcome: 7 becomes the
    // undefined service type 100. Type 72 has no service type and gives -1. Type 39 is mapped to
    // 302 although the log has no name for the method type.
    const struct {
        int32_t methodType;
        bool forced;
        int32_t serviceType;
        const char* logged;
    } cases[] = {
        {50, false, 50, "serviceType=MONGO_DB_AUTHENTICATE,methodType=MONGO_DB_AUTHENTICATE"},
        {72, true, -1, "serviceType=UNDEFINED_VALUE,methodType=UNDEFINED_VALUE"},
        {39, false, 302, "serviceType=DB_SERVICE_TYPE_MONGO_DB_AGGREGATION,methodType=UNDEFINED_VALUE"},
        {7, true, 100, "serviceType=DB_SERVICE_TYPE_UNDEFINED,methodType=EXECUTE_UPDATE"},
        {6, false, 104, "serviceType=DB_SERVICE_TYPE_QUERY,methodType=EXECUTE_QUERY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.methodType);
        SQLAttachment sql;
        sql.setField(SQLAttachment::METHOD_TYPE, dbNumber(c.methodType));
        sql.computeServiceType(c.forced);
        EXPECT_EQ(c.serviceType, sql.getServiceType());
        // Position 0 means the log line starts with the expected text; the fields after it are
        // left open.
        EXPECT_EQ(0u, logText(*engine.engine, sql).find(c.logged)) << logText(*engine.engine, sql);
    }
}

TEST(SQLAttachment, splitSettingKeysPreparesApartFromExecutions) {
    correlationtest::Engine engine;
    engine.flags.setBoolFlag("debugEnableSplitDbPrepareExecutionAggregationNative", true, false, 0);
    // The reload follows the flag change so that the engine works with the new value.
    engine.engine->reloadConfiguration();
    const uint64_t h = correlation::stringHash(util::HashableString("select 1", 1209));
    SQLAttachment prepare;
    SQLAttachment execute;
    // Both attachments get the same statement, so a difference between their hashes can come only
    // from the method type.
    for (SQLAttachment* sql : {&prepare, &execute}) sql->setField(SQLAttachment::STATEMENT, dbText("select 1"));
    prepare.setField(SQLAttachment::METHOD_TYPE, dbNumber(1));
    execute.setField(SQLAttachment::METHOD_TYPE, dbNumber(3));
    // With h as the statement hash, a prepare gives 2 * h + 1 and an execution gives h. The
    // unsigned arithmetic may wrap on both sides alike.
    EXPECT_EQ(2 * h + 1, prepare.getAggregationHash(*engine.engine));
    EXPECT_EQ(h, execute.getAggregationHash(*engine.engine));
    SQLAttachment undefined;
    undefined.setField(SQLAttachment::STATEMENT, dbText("select 1"));
    // Without a method type the hash is 0 even though a statement is set.
    EXPECT_EQ(0u, undefined.getAggregationHash(*engine.engine));
}

// Keywords are compared as prefixes without regard to case, so SELECTED counts as select. A
// shortened keyword such as rollbac does not match, begin counts only together with batch, other
// text falls back to 3, and empty text gives 0.
TEST(SQLAttachment, methodTypeFromTheFirstKeyword) {
    const struct {
        const char* statement;
        int32_t methodType;
    } cases[] = {
        {"select * from t where id = 5", 6},
        {"SELECTED", 6},
        {"commit", 13},
        {"rollback work", 14},
        {"rollbac", 3},
        {"BEGIN BATCH insert", 5},
        {"begin", 3},
        {"WITH x AS (select 1)", 3},
        {"ab", 3},
        {"insert into t", 7},
        {"drop table t", 7},
        {"show tables", 6},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.methodType, SQLAttachment::deriveMethodType(c.statement, std::strlen(c.statement))) << c.statement;
    }

    // Through normalisation: the method type follows the normalised text.
    correlationtest::Engine engine;
    Node node;
    SQLAttachment sql;
    sql.setField(SQLAttachment::STATEMENT, dbText("select name from users where id = 42"));
    // Replaces the statement by its normalised form and derives the method type in the same step.
    sql.applyAggregationMechanism(*engine.engine, node);
    EXPECT_EQ(6, sql.getMethodType());
    EXPECT_TRUE(sql.isNormalized());
    std::string normalized;
    // The text is fetched through the engine, because after this step the statement may carry only
    // its hash.
    ASSERT_TRUE(engine.engine->getStringText(sql.getStatement(), normalized));
    EXPECT_EQ(std::string::npos, normalized.find("42"));
}

TEST(SQLAttachment, mongoStatementsAreInternedAsTheyAre) {
    correlationtest::Engine engine;
    Node node;
    SQLAttachment sql;
    // The document contains a literal, 42, which would disappear if it were normalised like SQL.
    const std::string document = "{\"find\": \"users\", \"filter\": {\"id\": 42}, \"padding\": \"xxxxxxxxxxxxxxxx\"}";
    // Set before the mechanism is applied, because the method type decides that the text bypasses
    // the normaliser.
    sql.setField(SQLAttachment::METHOD_TYPE, dbNumber(31));
    sql.setField(SQLAttachment::STATEMENT, dbText(document));
    sql.applyAggregationMechanism(*engine.engine, node);
    std::string kept;
    ASSERT_TRUE(engine.engine->getStringText(sql.getStatement(), kept));
    EXPECT_EQ(document, kept);
    // An empty cache shows that the normaliser's path was not taken at all.
    EXPECT_EQ(0u, engine.engine->getSqlNormalizationCache().size());
}

TEST(SQLAttachment, aCacheHitNormalisesNothing) {
    correlationtest::Engine engine;
    Node node;
    const std::string raw = "select name from users where id = 42 and padding = 'xxxxxxxxxxxxxxxx'";
    // The cache claims another text: a hit takes it without normalising.
    util::HashableString other;
    // 40 is the length of the literal. The call interns the text and leaves its hash in the
    // string, which the cache entry below refers to.
    engine.engine->cacheString(other, "UPDATE remembered form of this statement", 40, 1209, 0, false);
    ASSERT_NE(0u, other.getHash());
    // The cache is keyed by the hash of the raw statement and its code page. A key computed in
    // another way would miss, and the test would see a normal normalisation.
    const uint64_t key = util::hashBytes16(raw.data(), raw.size(), 1209);
    engine.engine->getSqlNormalizationCache().insert(key, other.getHash(), "UPDATE remember", 4096);
    SQLAttachment sql;
    sql.setField(SQLAttachment::STATEMENT, dbText(raw));
    sql.applyAggregationMechanism(*engine.engine, node);
    EXPECT_EQ(other.getHash(), sql.getStatement().getHash());
    // After a hit the attachment holds only the hash of the cached form, not its text.
    EXPECT_EQ(0u, sql.getStatement().length());
    // The raw statement begins with select, which would give 6. The cached prefix begins with
    // UPDATE and gives 7, so the prefix and not the raw text was read.
    EXPECT_EQ(7, sql.getMethodType()) << "derived from the cached prefix";

    // A new statement is normalised afresh; a second attachment then hits.
    sql.setField(SQLAttachment::STATEMENT, dbText("delete from users where id = 7 and padding = 'yyyyyyyyyyyyyy'"));
    // Setting a statement clears the normalised mark; without that the new text would be taken as
    // already processed.
    EXPECT_FALSE(sql.isNormalized());
    sql.applyAggregationMechanism(*engine.engine, node);
    SQLAttachment again;
    again.setField(SQLAttachment::STATEMENT, dbText("delete from users where id = 7 and padding = 'yyyyyyyyyyyyyy'"));
    again.applyAggregationMechanism(*engine.engine, node);
    EXPECT_EQ(sql.getStatement().getHash(), again.getStatement().getHash());
    // One entry was inserted by hand and one came from the delete statement. The second attachment
    // found the latter and added none.
    EXPECT_EQ(2u, engine.engine->getSqlNormalizationCache().size());
}

TEST(SQLAttachment, eightThreadsShareTheNormalisationCache) {
    correlationtest::Engine engine;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it while threads start.
        // The engine and the counter are shared by reference and outlive the threads, which are
        // joined below.
        threads.emplace_back([&engine, &mismatches, t] {
            Node node;
            for (int i = 0; i < 200; ++i) {
                SQLAttachment sql;
                // The remainder gives 16 different statements. Each thread starts at its own
                // offset, but 200 turns take it through all of them, so the threads meet on the
                // same entries.
                const std::string statement = "select value from table_" + std::to_string((i + t) % 16) +
                                              " where id = 5 and padding = 'zzzzzzzz'";
                sql.setField(SQLAttachment::STATEMENT, dbText(statement));
                sql.applyAggregationMechanism(*engine.engine, node);
                // Each result must be complete, whether this thread normalised the statement or
                // found another thread's entry.
                if (sql.getMethodType() != 6 || sql.getStatement().getHash() == 0) mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, mismatches.load());
    // 1600 calls leave 16 entries: racing inserts of one statement must not add it twice.
    EXPECT_EQ(16u, engine.engine->getSqlNormalizationCache().size());
}

TEST(SQLAttachment, mergeBindValuesUpToTheLimit) {
    SQLAttachment held;
    held.setField(SQLAttachment::BIND_VALUES, dbText("1"));
    SQLAttachment offered;
    SQLAttachment source;
    for (const char* value : {"a", "b", "c"}) {
        SQLAttachment call;
        call.setField(SQLAttachment::BIND_VALUES, dbText(value));
        call.setField(SQLAttachment::BIND_KEYS, dbText(std::string("k") + value));
        // Each merge appends one container, so the source ends up with three, in the order a, b,
        // c.
        ASSERT_TRUE(offered.mergeBindValues(&call, 10));
    }
    // The target holds one container and the limit is 2, so only a fits. The result is false
    // because b and c were left out.
    EXPECT_FALSE(held.mergeBindValues(&offered, 2));
    ASSERT_EQ(2u, held.getBindValues()->size());
    EXPECT_EQ("a", (*held.getBindValues())[1].values[0].text());
    // The source list still exists but is empty: the containers that did not fit are dropped, not
    // handed back, so a caller cannot retry with a higher limit.
    ASSERT_NE(nullptr, offered.getBindValues());
    EXPECT_TRUE(offered.getBindValues()->empty());
    // The target is already at its limit, but a source without bind values leaves nothing out and
    // counts as success.
    EXPECT_TRUE(held.mergeBindValues(&source, 2)) << "nothing to merge";
    EXPECT_THROW((void)held.mergeBindValues(nullptr, 2), util::AssertionErrorException);

    // Every container every time, in order, values and keys in order.
    const DbWritten first = write(held, false);
    ASSERT_EQ(2, first.node.sql().bindvaluecontainer_size());
    EXPECT_EQ("1", first.node.sql().bindvaluecontainer(0).bindvalue(0).value());
    EXPECT_EQ("a", first.node.sql().bindvaluecontainer(1).bindvalue(0).value());
    EXPECT_EQ("ka", first.node.sql().bindvaluecontainer(1).bindkey(0).value());
    held.setChanged(true);
    // Unlike the row count and the fetch size, bind values are not reset by a write.
    EXPECT_EQ(2, write(held, false).node.sql().bindvaluecontainer_size()) << "written again";
}

// --- SQL aggregation kinds ---------------------------------------------------------

TEST(SqlAggregationAttachment, durationsInThousandthsOnTheWireRoundedInTheLog) {
    correlationtest::Engine engine;
    // The number chooses the kind: 81 makes the result set aggregation, and below 82 makes the
    // batch and 80 the prepare aggregation.
    std::unique_ptr<correlation::Attachment> resultSet(correlation::AttachmentPool::create(81));
    // Field 0 is the count, 2 the duration sum, 3 the minimum and 4 the maximum. Field 1, the
    // exception count, stays at 0.
    resultSet->setField(0, dbNumber(3));
    resultSet->setField(2, dbNumber(7));
    resultSet->setField(3, dbNumber(-1));
    resultSet->setField(4, dbNumber(1));
    try {
        resultSet->setField(5, dbNumber(1));
        ADD_FAILURE() << "field 5 accepted";
    } catch (const std::invalid_argument& refused) {
        // The refusal names the concrete kind, although the call goes through the common base
        // type.
        EXPECT_NE(std::string::npos, std::string(refused.what()).find("\"SQLResultSetAggregationAttachment\""));
    }
    EXPECT_EQ("SQLResultSetAggregationAttachment(count=3,exceptions=0,durationSum=7,durationMin=-1,durationMax=1)",
              logText(*engine.engine, *resultSet));
    // Two turns with equal results show that these values are not reset by a write.
    for (int turn = 0; turn < 2; ++turn) {
        const DbWritten written = write(*resultSet, false, engine.engine.get());
        const pm::attachment::SQLResultSetAggregationAttachmentMessage& message =
            written.node.sqlresultsetaggregationattachmentmessage();
        EXPECT_EQ(3, message.rowcount());
        // The wire value is the stored one times a thousand: 7 becomes 7000. The path log below
        // keeps the stored unit and also prints the unknown minimum as -1.
        EXPECT_EQ(7000, message.time());
        EXPECT_FALSE(message.has_durationmin()) << "an unknown minimum is left out";
        EXPECT_EQ(1000, message.durationmax());
        EXPECT_EQ("SQLResultSetAggregation[execCount(3),excptCount(0),durationSum(7),Min(-1),Max(1)]", written.pathLog);
    }
    std::unique_ptr<correlation::Attachment> batch(correlation::AttachmentPool::create(82));
    const DbWritten fresh = write(*batch, false, engine.engine.get());
    // Counts go out even at 0, while durations that were never set are left out.
    EXPECT_EQ("execCount: 0 exceptionCount: 0",
              fresh.node.sqladdbatchaggregationattachmentmessage().ShortDebugString());
    std::unique_ptr<correlation::Attachment> prepare(correlation::AttachmentPool::create(80));
    EXPECT_TRUE(write(*prepare, false, engine.engine.get()).node.has_sqlprepareaggregationattachmentmessage());
}

// --- Exception -------------------------------------------------------------------

TEST(ExceptionAttachment, freshAttachmentWrittenOnceTheNodeEnded) {
    ExceptionAttachment exception;
    // The refused turn changes nothing, so the same object can be written once the node has ended.
    EXPECT_FALSE(write(exception, false).written) << "nothing while the node runs";
    const DbWritten written = write(exception, true);
    ASSERT_TRUE(written.node.has_exceptionv2());
    // A fresh attachment already holds one exception entry, which goes out with object id 0.
    EXPECT_EQ("exception { objectId: 0 }", written.node.exceptionv2().ShortDebugString());
}

TEST(ExceptionAttachment, stackFieldsNeedALineAndCausesFollowInChainOrder) {
    correlationtest::Engine engine;
    ExceptionAttachment exception;
    exception.setField(ExceptionAttachment::THROWABLE, dbText("TypeError"));
    try {
        // Stack fields describe the current line, so one must be opened first. The exception entry
        // stays as it was when the call is refused.
        exception.setField(ExceptionAttachment::STACKTRACE_CLASS, dbText("Lost"));
        ADD_FAILURE() << "a stack field without a line was taken";
    } catch (const util::AssertionErrorException& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("!exceptions[currentExceptionIdx].stack.empty()"));
    }
    EXPECT_TRUE(exception.getExceptions()[0].stack.empty()) << "unchanged";
    std::unique_ptr<ExceptionAttachment::StackFrame> frame(new ExceptionAttachment::StackFrame());
    frame->frameId = 9;
    frame->className = util::HashableString("Hidden", 1209);
    // The record is handed over with the value even though the call is refused, so a new one is
    // built further down instead of reusing it.
    EXPECT_THROW(exception.setField(ExceptionAttachment::STACKTRACE_PTR, AttachmentValue::object(std::move(frame))),
                 util::AssertionErrorException)
        << "a record needs a line before it, too";
    // Opens a line; the method name and the line number that follow belong to it.
    exception.setField(ExceptionAttachment::STACKTRACE_NEXT_LINE, dbNumber(0));
    exception.setField(ExceptionAttachment::STACKTRACE_METHOD, dbText("run"));
    exception.setField(ExceptionAttachment::STACKTRACE_LINE_NUMBER, dbNumber(12));
    // An address from JavaScript is no record the agent made.
    EXPECT_THROW(exception.setField(ExceptionAttachment::STACKTRACE_PTR, dbNumber(0x7fff0000)), std::invalid_argument);
    std::unique_ptr<ExceptionAttachment::StackFrame> record(new ExceptionAttachment::StackFrame());
    record->frameId = 9;
    record->className = util::HashableString("Hidden", 1209);
    // Accepted now that a line exists. The record does not overwrite that line but adds a second
    // one behind it.
    exception.setField(ExceptionAttachment::STACKTRACE_PTR, AttachmentValue::object(std::move(record)));
    // Starts the next exception in the chain, and fields set from here on belong to it. There is
    // no way back, so an exception must be complete before its cause begins.
    exception.setField(ExceptionAttachment::NEXT_CAUSE, dbNumber(0));
    exception.setField(ExceptionAttachment::THROWABLE, dbText("RangeError"));
    exception.setField(ExceptionAttachment::NEXT_CAUSE, dbNumber(0));
    exception.setField(ExceptionAttachment::THROWABLE, dbText("Error"));
    EXPECT_THROW(exception.setField(12, dbNumber(0)), std::invalid_argument);

    // Copies the message, because the result of write is a temporary and a reference into it would
    // dangle after this statement.
    const pm::attachment::ExceptionAttachmentMessageV2 message = write(exception, true).node.exceptionv2();
    ASSERT_EQ(3, message.exception_size());
    EXPECT_EQ("TypeError", message.exception(0).throwableclass().value());
    EXPECT_EQ("RangeError", message.exception(1).throwableclass().value());
    EXPECT_EQ("Error", message.exception(2).throwableclass().value());
    ASSERT_EQ(2, message.exception(0).stacktraceline_size());
    EXPECT_EQ("run", message.exception(0).stacktraceline(0).methodname().value());
    EXPECT_EQ(12, message.exception(0).stacktraceline(0).linenumber());
    EXPECT_EQ(9u, message.exception(0).stacktraceline(1).frameid());
    EXPECT_FALSE(message.exception(0).stacktraceline(1).has_clazz()) << "a frame id stands for the names";
    // The record set no line number, so the unset value -1 is sent for it.
    EXPECT_EQ(-1, message.exception(0).stacktraceline(1).linenumber());
    EXPECT_EQ(0u, logText(*engine.engine, exception).find("throwableClass=('TypeError'"));
}

// Both exceptions share the class and differ only in the message. Their hashes must therefore be
// equal with the switch off and different with it on.
TEST(ExceptionAttachment, messagesSplitAggregationHashesOnlyWithTheSwitch) {
    for (bool byMessage : {false, true}) {
        SCOPED_TRACE(byMessage);
        correlationtest::EngineOptions options;
        options.startup.useMessageTextExceptionAggregation = byMessage;
        // The switch is a startup option read from the options passed here, so each turn builds
        // its own engine.
        correlationtest::Engine engine(options);
        ExceptionAttachment first;
        ExceptionAttachment second;
        first.setField(ExceptionAttachment::THROWABLE, dbText("Error"));
        second.setField(ExceptionAttachment::THROWABLE, dbText("Error"));
        first.setField(ExceptionAttachment::MESSAGE, dbText("timeout"));
        second.setField(ExceptionAttachment::MESSAGE, dbText("refused"));
        EXPECT_EQ(byMessage, first.getAggregationHash(*engine.engine) != second.getAggregationHash(*engine.engine));
    }
}

}  // namespace
