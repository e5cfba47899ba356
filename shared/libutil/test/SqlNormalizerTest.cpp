/*
 * These tests run SQL text through the normalizer and compare the whole output. Literals become
 * [L] in places where values are expected, comments and extra spaces disappear, and long
 * placeholder lists are folded. Most tests are tables of input and expected text passed through
 * one helper, which gives the normalizer a buffer of fixed capacity. Later tests cover JSON
 * values, a buffer that is too small, the fallback for an empty result and very long inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/SqlNormalizer.h"

namespace {

// The buffer starts as capacity NUL characters, and the normalizer cuts it to the length written.
// Without that cut the comparisons with short expected strings would fail on the trailing NULs.
std::string normalizeSql(const std::string& statement, bool jsonAware = false, size_t capacity = 4096) {
    std::string target(capacity, '\0');
    util::StringBuilder builder(target);
    util::normalizeSqlStatement(statement.c_str(), builder, jsonAware);
    EXPECT_EQ(builder.capacity, target.size());
    return target;
}

struct SqlCase {
    const char* input;
    const char* expected;
};

// The input is printed on failure, since all cases of a table share one source line. A failed case
// does not stop the rest.
void expectAll(const std::initializer_list<SqlCase>& cases, bool jsonAware = false) {
    for (const SqlCase& c : cases) EXPECT_EQ(c.expected, normalizeSql(c.input, jsonAware)) << c.input;
}

}  // namespace

TEST(SqlNormalizerTest, wholeStatements) {
    // The numbers after ORDER BY and LIMIT stay because they are not compared values, and XA
    // COMMIT loses its arguments altogether.
    expectAll({
        {"SELECT * FROM t WHERE id = 5 AND name = 'x' ORDER BY 2 LIMIT 10",
         "SELECT * FROM t WHERE id = [L] AND name = [L] ORDER BY 2 LIMIT 10"},
        {"INSERT INTO t (a, b) VALUES (1, 'two'), (3, 'four')", "INSERT INTO t (a, b) VALUES ([L], [L]), ([L], [L])"},
        {"select a from t where b in (?, ?, ?, ?, ?)", "select a from t where b in (?, ?, ..., ?)"},
        {"UPDATE t SET a = 1, b = 'x' WHERE c LIKE '%'", "UPDATE t SET a = [L], b = [L] WHERE c LIKE '%'"},
        {"XA COMMIT 'gtrid', 'bqual'", "XA COMMIT"},
        {"  /* comment */SELECT  1 -- trailing", "SELECT 1"},
    });
}

TEST(SqlNormalizerTest, keywordsAndTokens) {
    // Keywords match in any case but only as whole words: "wherever" does not count as WHERE, so
    // its bare 'q' stays, while the = in the line before is enough to replace the literal. A minus
    // directly before a digit belongs to the number, so a-1 becomes a[L] but a - 1 keeps its
    // minus. Incomplete numbers such as 5e stay as text, an unclosed string still counts as a
    // literal, and a LIKE pattern made only of wildcards is kept.
    expectAll({
        {"select x from t WhErE a = 'q'", "select x from t WhErE a = [L]"},
        {"select x from t wherever a = 'q'", "select x from t wherever a = [L]"},
        {"select x from t wherever b 'q'", "select x from t wherever b 'q'"},
        {"xact 'a'", "xact 'a'"},
        {"XA START 'a'", "XA START 'a'"},
        {"select a where a-1", "select a where a[L]"},
        {"select a where a - 1", "select a where a - [L]"},
        {"select a where 5e", "select a where 5e"},
        {"select a where 5ex", "select a where 5ex"},
        {"select a where 12. and .5 and 1e5 and 2E-3 and 0x1F", "select a where [L] and [L] and [L] and [L] and [L]"},
        {"select t.col where t.col = 1", "select t.col where t.col = [L]"},
        {"select a where b = 'open", "select a where b = [L]"},
        {"select a where b = 'it''s' and c = 'x\\'y'", "select a where b = [L] and c = [L]"},
        {"select a /* open", "select a /* open"},
        {"select a where b like '_' or c like '%", "select a where b like '_' or c like '%"},
        {"select a where b like 'x%'", "select a where b like [L]"},
        {"select `col` where `col` = \"v\"", "select `col` where `col` = [L]"},
        {"select :p__linq__0 where x = :P__LINQ__12", "select :[P_LINQ] where x = :[P_LINQ]"},
        {"select a where b = 1 group by 3 limit 4", "select a where b = [L] group by 3 limit 4"},
        {"CREATE TABLE t (a int default 5)", "CREATE TABLE t (a int default [L])"},
        {"update t set a = b, c = 4", "update t set a = b, c = [L]"},
        {"update t set a = where", "update t set a = where"},
        {"insert into t values (1, (2), 3) on x", "insert into t values ([L], ([L]), [L]) on x"},
        {"insert into t values 5", "insert into t values 5"},
    });
}

TEST(SqlNormalizerTest, inListFolding) {
    // Folding starts at three placeholders: the first two stay as written and the rest become
    // "..., ?". An expression such as ?+1 prevents it, and literals already replaced by [L] are
    // not folded.
    expectAll({
        {"where b in (?, ?)", "where b in (?, ?)"},
        {"where b in (?, ?, ?)", "where b in (?, ?, ..., ?)"},
        {"where b in (?, ?, ?) and c = 1", "where b in (?, ?, ..., ?) and c = [L]"},
        {"where b IN(?,?,?,?)", "where b IN(?,?,..., ?)"},
        {"where b in (?, ?, ?+1)", "where b in (?, ?, [L])"},
        {"where b in (1, 2, 3)", "where b in ([L], [L], [L])"},
    });
}

TEST(SqlNormalizerTest, jsonAwareMode) {
    // Top-level keys are kept and each value becomes one [L], even a nested array or object. A
    // string that is not JSON is replaced inside its quotes, a bare number after JSON is dropped,
    // and a brace that never closes is plain text.
    expectAll(
        {
            {"INSERT INTO t JSON '{\"a\": 1, \"b\": [2]}'", "INSERT INTO t JSON '{\"a\":[L],\"b\":[L]}'"},
            {"INSERT INTO t JSON 5", "INSERT INTO t JSON "},
            {"INSERT INTO t JSON 'not json'", "INSERT INTO t JSON '[L]'"},
            {"select a from t where b = {'k': 'v', 'n': {'x': 1}} and c = 2",
             "select a from t where b = {\"k\":[L],\"n\":[L]} and c = [L]"},
            {"select {unclosed and c = 2", "select {unclosed and c = [L]"},
        },
        true);
    EXPECT_EQ("INSERT INTO t JSON '{\"a\": 1}'", normalizeSql("INSERT INTO t JSON '{\"a\": 1}'", false));
}

TEST(SqlNormalizerTest, overflowCutsBackToTheLastCompleteToken) {
    // "SELECT a FROM " takes 14 of the 16 characters, so tablename does not fit and the output
    // ends after FROM. When the very first token is too long, nothing remains.
    EXPECT_EQ("SELECT a FROM", normalizeSql("SELECT a FROM tablename", false, 16));
    EXPECT_EQ("", normalizeSql("SELECTALL", false, 4));
    EXPECT_EQ("", normalizeSql("", false, 10));
}

TEST(SqlNormalizerTest, fallbackFillsOnlyAnEmptyResult) {
    const char* statement = " /* only a comment */ ";
    std::string result = normalizeSql(statement);
    EXPECT_EQ("", result);
    util::normalizeSqlStatementFallback(statement, 5, result);
    // The fallback copies the raw statement, comment included, up to the limit of 5 characters.
    EXPECT_EQ(" /* o", result);
    std::string kept = "x";
    // A result that already holds text is left untouched.
    util::normalizeSqlStatementFallback(statement, 5, kept);
    EXPECT_EQ("x", kept);
    std::string whole;
    util::normalizeSqlStatementFallback("ab", 100, whole);
    EXPECT_EQ("ab", whole);
}

// Inputs that would take quadratic time with a naive scan finish quickly;
// the benchmark measures them, this only checks the results.
TEST(SqlNormalizerTest, pathologicalInputs) {
    std::string comments;
    for (int i = 0; i < 300000; ++i) comments += "/* ";
    // None of the 300000 comments is closed, so they are kept as text and fill the buffer almost
    // to its end.
    const std::string opened = normalizeSql(comments, false, 4096);
    EXPECT_EQ(0u, opened.find("/* /* /*"));
    EXPECT_GT(opened.size(), 4090u);
    std::string braces(200000, '{');
    // Each brace is a token of its own, so cutting back to a complete token loses nothing and all
    // 4096 places are used.
    EXPECT_EQ(std::string(4096, '{'), normalizeSql(braces, true, 4096));
    EXPECT_EQ("select a where b = [L]", normalizeSql("select a where b = '" + std::string(1000000, 'x'), false, 4096));
    EXPECT_EQ("select a", normalizeSql("select a --" + std::string(1000000, 'x'), false, 4096));
}
