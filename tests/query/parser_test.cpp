// Parser: outcomes and exact error messages, the tree each form builds,
// precedence and conflict resolutions, the variable-length table, clean-up
// on every rejected prefix, and very deep inputs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ast_dump.h"
#include "query/parser.h"
#include "test_support.h"

namespace {

// Test names from the case's text.
const auto textCaseName = [](const auto &info) { return korvetest::caseName(info.param.text, info.index); };

using querytest::dump;
using querytest::dumpParse;

// ---- Outcomes ---------------------------------------------------------------

struct OutcomeCase {
    // The text is passed as a NUL-terminated string.
    const char *text;
    int code;
    // Byte offset of the offending token. When the text ends too early there is no such token, and
    // the start of the last one is reported: 7 for "CREATE DATABASE". Outcomes without an error
    // use 0.
    int position;
    const char *message;  // nullptr: no message
};

std::ostream &operator<<(std::ostream &os, const OutcomeCase &c) { return os << korvetest::quoted(c.text); }

class ParseOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Checks the whole contract of a result: the code, the position, a message exactly where one is
// expected, and a tree exactly when the code is OK.
TEST_P(ParseOutcomes, CodePositionAndMessage) {
    const OutcomeCase &c = GetParam();
    korvetest::MemoryBaseline memory;
    ParseResult *r = cypher_parse(c.text);
    EXPECT_EQ(r->error_code, c.code);
    EXPECT_EQ(r->error_position, c.position);
    if (c.message) {
        // Stops the test on a null, because building a std::string from one is undefined.
        ASSERT_NE(r->error_message, nullptr);
        EXPECT_EQ(std::string(r->error_message), c.message);
    } else {
        EXPECT_EQ(r->error_message, nullptr);
    }
    // Holds in both directions: an accepted text must have a tree, and a refused or an empty one
    // must not.
    EXPECT_EQ(r->query != nullptr, c.code == OK);
    parse_result_free(r);
    memory.expectBalanced();
}

// Messages are compared word for word, so a change to the grammar that alters the expected tokens
// of a state shows up here. The bare "syntax error" cases come from a check made after an item is
// complete: in {age > 3} the position is 17, the closing brace, not 14, where the > stands. A ';'
// is scanned as a character but has no place in the grammar, hence "invalid token".
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseOutcomes,
    ::testing::Values(
        OutcomeCase{"", NO_Exp_ERR, 0, nullptr},
        OutcomeCase{"/* nothing */", NO_Exp_ERR, 0, nullptr},
        OutcomeCase{" \n\t// only a comment", NO_Exp_ERR, 0, nullptr},
        OutcomeCase{"MATCH (n) RETURN n", OK, 0, nullptr},
        OutcomeCase{"MATCH (n RETURN n", SYNTAX_ERR, 9,
                    "syntax error, unexpected RETURN, expecting ')' or '{' or ':'"},
        // The parser's message, not the lexer's, at the offending byte.
        OutcomeCase{"RETURN $x", SYNTAX_ERR, 7, "syntax error, unexpected ERROR_TOKEN"},
        OutcomeCase{"CREATE DATABASE $", SYNTAX_ERR, 16,
                    "syntax error, unexpected ERROR_TOKEN, expecting IDENTIFIER"},
        OutcomeCase{"MATCH (n) RETURN n;", SYNTAX_ERR, 18,
                    "syntax error, unexpected invalid token, expecting end of file"},
        OutcomeCase{"MATCH", SYNTAX_ERR, 0,
                    "syntax error, unexpected end of file, expecting ALLSHORTESTPATHS or SHORTESTPATH or '('"},
        OutcomeCase{"CREATE DATABASE", SYNTAX_ERR, 7,
                    "syntax error, unexpected end of file, expecting IDENTIFIER"},
        OutcomeCase{"SHOW", SYNTAX_ERR, 0, "syntax error, unexpected end of file, expecting DATABASES or REMARKS"},
        OutcomeCase{"CREATE DATABASE g MATCH (n) RETURN n", SYNTAX_ERR, 18,
                    "syntax error, unexpected MATCH, expecting end of file"},
        OutcomeCase{"SAVEDB SAVEDB", SYNTAX_ERR, 7, "syntax error, unexpected SAVEDB, expecting end of file"},
        OutcomeCase{"RETURN x LIMIT 1 SKIP 2", SYNTAX_ERR, 17,
                    "syntax error, unexpected SKIP, expecting end of file"},
        OutcomeCase{"RETURN n.a.b", SYNTAX_ERR, 10, "syntax error, unexpected '.', expecting end of file"},
        OutcomeCase{"CALL a.b.c()", SYNTAX_ERR, 8, "syntax error, unexpected '.', expecting '('"},
        OutcomeCase{"CALL a", SYNTAX_ERR, 5, "syntax error, unexpected end of file, expecting '.' or '('"},
        OutcomeCase{"MATCH (a), SHORTESTPATH((a)-[*]-(b)) RETURN a", SYNTAX_ERR, 11,
                    "syntax error, unexpected SHORTESTPATH, expecting '('"},
        OutcomeCase{"MATCH (a)-[*2]->(b)", SYNTAX_ERR, 14, "syntax error, unexpected RIGHT_ARROW, expecting '-'"},
        OutcomeCase{"MATCH (a)-[*..3]-(b)", SYNTAX_ERR, 16, "syntax error, unexpected '-', expecting RIGHT_ARROW"},
        OutcomeCase{"CREATE (a)-[:R]-(b)", SYNTAX_ERR, 15, "syntax error, unexpected '-', expecting RIGHT_ARROW"},
        OutcomeCase{"CREATE (a)--(b)", SYNTAX_ERR, 10, "syntax error, unexpected UNDIRECTED, expecting end of file"},
        OutcomeCase{"MERGE (a), (b)", SYNTAX_ERR, 9, "syntax error, unexpected ',', expecting end of file"},
        OutcomeCase{"CREATE (n:A|B)", SYNTAX_ERR, 11, "syntax error, unexpected '|', expecting ')' or '{' or ':'"},
        OutcomeCase{"MATCH (n:A:B|C)", SYNTAX_ERR, 12, "syntax error, unexpected '|', expecting ')' or '{' or ':'"},
        OutcomeCase{"MATCH (n {age: -1}) RETURN n", SYNTAX_ERR, 15, "syntax error, unexpected '-'"},
        OutcomeCase{"RETURN -1", SYNTAX_ERR, 7, "syntax error, unexpected '-'"},
        OutcomeCase{"RETURN a + b", SYNTAX_ERR, 9, "syntax error, unexpected '+', expecting end of file"},
        OutcomeCase{"RETURN x IN []", SYNTAX_ERR, 13,
                    "syntax error, unexpected ']', expecting STRING or INTNUM or FLOATNUM"},
        OutcomeCase{"RETURN x IN ['a', 1]", SYNTAX_ERR, 18, "syntax error, unexpected INTNUM, expecting STRING"},
        // A key or SET item written with a comparison other than '='.
        OutcomeCase{"MATCH (n {age > 3}) RETURN n", SYNTAX_ERR, 17, "syntax error"},
        OutcomeCase{"MATCH (n) SET n.x < 5", SYNTAX_ERR, 20, "syntax error"},
        OutcomeCase{"MATCH (n) SET n.x <> 5 RETURN n", SYNTAX_ERR, 23, "syntax error"},
        OutcomeCase{"MATCH (n) SET k >= 'v'", SYNTAX_ERR, 19, "syntax error"},
        OutcomeCase{"LOAD CSV WITH HEADERS FROM 'f.csv' NODES", SYNTAX_ERR, 35,
                    "syntax error, unexpected NODES, expecting AS"},
        OutcomeCase{"MATCH (n) RETURN n.count", SYNTAX_ERR, 19,
                    "syntax error, unexpected COUNT, expecting IDENTIFIER"},
        OutcomeCase{"RETURN 'a' UNION RETURN 'b'", SYNTAX_ERR, 11,
                    "syntax error, unexpected UNION, expecting end of file"},
        // A whole number too large for an int is a FLOATNUM: refused where
        // an int is required instead of wrapping around; beyond 64 bits it
        // is refused everywhere.
        OutcomeCase{"RETURN x SKIP 2147483648", SYNTAX_ERR, 14,
                    "syntax error, unexpected FLOATNUM, expecting INTNUM"},
        OutcomeCase{"RETURN x LIMIT 99999999999", SYNTAX_ERR, 15,
                    "syntax error, unexpected FLOATNUM, expecting INTNUM"},
        OutcomeCase{"MATCH (a)-[*1..4294967297]-(b)", SYNTAX_ERR, 15,
                    "syntax error, unexpected FLOATNUM, expecting INTNUM or ']'"},
        OutcomeCase{"MATCH (a)-[:T*2147483648]->(b)", SYNTAX_ERR, 14,
                    "syntax error, unexpected FLOATNUM, expecting INTNUM or DOTDOT or ']'"},
        OutcomeCase{"CREATE (n {x: 9223372036854775808})", SYNTAX_ERR, 14,
                    "syntax error, unexpected ERROR_TOKEN"},
        OutcomeCase{"CREATE (n {x: 9223372036854775807})", OK, 0, nullptr},
        OutcomeCase{"RETURN x SKIP 2147483647", OK, 0, nullptr}),
    textCaseName);

// A null text makes cypher_lex_init fail, and the parser turns that into a result with a message.
// The caller still gets a result record and has to release it.
TEST(ParserTest, TextTheLexerCannotTakeGivesOutcomeTwo) {
    korvetest::MemoryBaseline memory;
    ParseResult *r = cypher_parse(nullptr);
    EXPECT_EQ(r->error_code, NO_MEM_ERR);
    EXPECT_EQ(r->error_position, 0);
    EXPECT_EQ(r->query, nullptr);
    ASSERT_NE(r->error_message, nullptr);
    EXPECT_EQ(std::string(r->error_message), "Failed to initialize lexer");
    parse_result_free(r);
    memory.expectBalanced();
}

// ---- Tree shapes ------------------------------------------------------------------

struct ShapeCase {
    const char *text;
    // Text form of the tree, with clauses separated by " ; ". An absent SKIP or LIMIT shows as -1,
    // and a plain relationship as *1..1.
    const char *tree;
};

std::ostream &operator<<(std::ostream &os, const ShapeCase &c) { return os << korvetest::quoted(c.text); }

// One fixture for all tree suites; a new form of the language needs only a new case with its text
// and its expected tree.
class ParseShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ParseShapes, BuildsTheTree) {
    korvetest::MemoryBaseline memory;
    // Comparing the text form checks every printed part at once. dumpParse returns a string only,
    // so the parse result has to be released inside it for the baseline to hold.
    EXPECT_EQ(dumpParse(GetParam().text), GetParam().tree);
    memory.expectBalanced();
}

// Clauses are simply listed in the order they were written, and a RETURN may be followed by
// further clauses. In SET and REMOVE the labels A|B come out as :A:B. A SET value given with a
// colon stays a literal, as in k: 'v', while k: m.p is kept as an expression and prints with an
// equals sign.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParseShapes,
    ::testing::Values(
        ShapeCase{"MATCH (n) RETURN n MATCH (m) RETURN m",
                  "MATCH[(n)] ; RETURN[n] skip -1 limit -1 ; MATCH[(m)] ; RETURN[m] skip -1 limit -1"},
        ShapeCase{"MATCH (a), (b)-->(c) WHERE a.x = 1", "MATCH[(a), (b)-[*1..1]->(c)] WHERE (a.x = 1)"},
        ShapeCase{"OPTIONAL MATCH (a)", "OPTIONAL MATCH[(a)]"},
        ShapeCase{"OPTIONAL MATCH (a) WHERE a", "OPTIONAL MATCH[(a)] WHERE a"},
        ShapeCase{"CREATE (a:P {n: 'x'}), (b)-[:R]->(c)<-[r:S]-(d)",
                  "CREATE[(a:P {n: 'x'}), (b)-[:R *1..1]->(c)<-[r:S *1..1]-(d)]"},
        ShapeCase{"MERGE (a)-->(b)", "MERGE[(a)-[*1..1]->(b)]"},
        ShapeCase{"MATCH (a) DELETE a, b", "MATCH[(a)] ; DELETE[a, b]"},
        ShapeCase{"MATCH (a) DETACH DELETE a", "MATCH[(a)] ; DETACH DELETE[a]"},
        ShapeCase{"MATCH (n) SET n.x = n.y, n:A|B, k = 1 AND 2, k: 'v', k: m.p",
                  "MATCH[(n)] ; SET[n.x := n.y, n +:A:B, k = (1 AND 2), k: 'v', k = m.p]"},
        ShapeCase{"MATCH (n) REMOVE n.x, n:A|B", "MATCH[(n)] ; REMOVE[n.x, n:A:B]"},
        ShapeCase{"CALL db.labels()", "CALL db.labels()"},
        ShapeCase{"CALL proc()", "CALL proc()"},
        ShapeCase{"CALL proc(1, 'a')", "CALL proc(1, 'a')"},
        ShapeCase{"CALL db.x(n.a = 1) RETURN n", "CALL db.x((n.a = 1)) ; RETURN[n] skip -1 limit -1"},
        ShapeCase{"MATCH (n) CREATE (m) RETURN n CALL db.types()",
                  "MATCH[(n)] ; CREATE[(m)] ; RETURN[n] skip -1 limit -1 ; CALL db.types()"}),
    textCaseName);

// LIMIT 0 is kept as 0 and so stays different from an absent limit, which is -1. An ORDER BY item
// without a direction is ascending. Numbers are stored by value, so SKIP 007 prints as 7.
INSTANTIATE_TEST_SUITE_P(
    Return, ParseShapes,
    ::testing::Values(
        ShapeCase{"RETURN x", "RETURN[x] skip -1 limit -1"},
        ShapeCase{"RETURN x LIMIT 5", "RETURN[x] skip -1 limit 5"},
        ShapeCase{"RETURN x SKIP 2", "RETURN[x] skip 2 limit -1"},
        ShapeCase{"RETURN x SKIP 2 LIMIT 1", "RETURN[x] skip 2 limit 1"},
        ShapeCase{"RETURN DISTINCT x, y.z ORDER BY x", "RETURN DISTINCT[x, y.z] ORDER BY[x ASC] skip -1 limit -1"},
        ShapeCase{"RETURN x ORDER BY x DESC, y ASC, z ascending LIMIT 0",
                  "RETURN[x] ORDER BY[x DESC, y ASC, z ASC] skip -1 limit 0"},
        ShapeCase{"RETURN x ORDER BY x descending SKIP 007", "RETURN[x] ORDER BY[x DESC] skip 7 limit -1"},
        ShapeCase{"RETURN x ORDER BY x SKIP 1 LIMIT 2", "RETURN[x] ORDER BY[x ASC] skip 1 limit 2"}),
    textCaseName);

// Two families share one clause. The NODES and RELATIONSHIPS forms have no row variable and fix
// headers to 1 and the separator to '|', with type 1 or 2. The AS form has type 0, a comma unless
// FIELDTERMINATOR gives another separator, and headers only when WITH HEADERS is written. An
// updating clause directly behind the AS form is stored inside it and printed after EXEC.
INSTANTIATE_TEST_SUITE_P(
    LoadCsv, ParseShapes,
    ::testing::Values(
        ShapeCase{"LOAD CSV FROM 'Person_x.csv' NODES",
                  "LOAD CSV{file 'Person_x.csv' row - headers 1 term '|' type 1}"},
        ShapeCase{"LOAD CSV FROM 'a_KNOWS_b.csv' RELATIONSHIPS",
                  "LOAD CSV{file 'a_KNOWS_b.csv' row - headers 1 term '|' type 2}"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row", "LOAD CSV{file 'f.csv' row row headers 0 term ',' type 0}"},
        ShapeCase{"LOAD CSV WITH HEADERS FROM 'f.csv' AS r",
                  "LOAD CSV{file 'f.csv' row r headers 1 term ',' type 0}"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row FIELDTERMINATOR ';'",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ';' type 0}"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row FIELDTERMINATOR ''",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ',' type 0}"},
        // Escapes are not interpreted: "\t" gives the backslash.
        ShapeCase{"LOAD CSV WITH HEADERS FROM 'f.csv' AS row FIELDTERMINATOR '\\t'",
                  "LOAD CSV{file 'f.csv' row row headers 1 term '\\' type 0}"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row CREATE (n) RETURN n",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ',' type 0} EXEC CREATE[(n)] ; "
                  "RETURN[n] skip -1 limit -1"},
        ShapeCase{"LOAD CSV WITH HEADERS FROM 'f.csv' AS row MERGE (n {k: row.k})",
                  "LOAD CSV{file 'f.csv' row row headers 1 term ',' type 0} EXEC MERGE[(n {k = row.k})]"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row FIELDTERMINATOR ';' DETACH DELETE n",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ';' type 0} EXEC DETACH DELETE[n]"},
        ShapeCase{"LOAD CSV WITH HEADERS FROM 'f.csv' AS row FIELDTERMINATOR '|' SET n.x = row.x",
                  "LOAD CSV{file 'f.csv' row row headers 1 term '|' type 0} EXEC SET[n.x := row.x]"},
        // Only an updating clause joins the LOAD CSV clause; a second one is
        // a statement of its own.
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row REMOVE n.x DELETE n",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ',' type 0} EXEC REMOVE[n.x] ; DELETE[n]"},
        ShapeCase{"LOAD CSV FROM 'f.csv' AS row MATCH (n) RETURN n",
                  "LOAD CSV{file 'f.csv' row row headers 0 term ',' type 0} ; MATCH[(n)] ; "
                  "RETURN[n] skip -1 limit -1"},
        ShapeCase{"LOAD CSV FROM 'a.csv' AS a LOAD CSV FROM 'b.csv' AS b CALL db.labels()",
                  "LOAD CSV{file 'a.csv' row a headers 0 term ',' type 0} ; "
                  "LOAD CSV{file 'b.csv' row b headers 0 term ',' type 0} ; CALL db.labels()"}),
    textCaseName);

// The number after cmd is the query's command type, and the clause repeats it as its own type, so
// the two must agree. The kind is the node's type and runs in step with it: type 2 has kind 25 and
// type 11 has kind 34. A "-" marks a parameter the statement does not have.
INSTANTIATE_TEST_SUITE_P(
    AdministrationCommands, ParseShapes,
    ::testing::Values(
        ShapeCase{"CREATE DATABASE g", "cmd 2: CMD{kind 25 type 2 g -}"},
        ShapeCase{"create database g remarks 'for tests'", "cmd 2: CMD{kind 25 type 2 g for tests}"},
        ShapeCase{"ALTER DATABASE g REMARKS ''", "cmd 8: CMD{kind 31 type 8 g }"},
        ShapeCase{"DROP DATABASE g", "cmd 3: CMD{kind 26 type 3 g -}"},
        ShapeCase{"USE g", "cmd 4: CMD{kind 27 type 4 g -}"},
        ShapeCase{"SHOW DATABASES", "cmd 5: CMD{kind 28 type 5 - -}"},
        ShapeCase{"SHOW REMARKS g", "cmd 9: CMD{kind 32 type 9 g -}"},
        ShapeCase{"SAVEDB", "cmd 6: CMD{kind 29 type 6 - -}"},
        ShapeCase{"SHUTDOWN", "cmd 7: CMD{kind 30 type 7 - -}"},
        ShapeCase{"SYNC", "cmd 10: CMD{kind 33 type 10 - -}"},
        ShapeCase{"SLAVEOF '127.0.0.1' \"8899\"", "cmd 11: CMD{kind 34 type 11 127.0.0.1 8899}"}),
    textCaseName);

// A literal property prints with a colon and any other value as an expression with an equals sign,
// so {name: m.name} and {name = m.name} build the same tree. Node labels in MATCH may be joined by
// | or by a colon with the same result. A range without an upper end stores 0 as its maximum, and
// a shortest path mark is set on each relationship of its pattern.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ParseShapes,
    ::testing::Values(
        ShapeCase{"MATCH ()", "MATCH[()]"},
        ShapeCase{"MATCH ({a: 1})", "MATCH[({a: 1})]"},
        ShapeCase{"MATCH (:A)", "MATCH[(:A)]"},
        ShapeCase{"MATCH (:A:B {a: 1, b: 'x'})", "MATCH[(:A:B {a: 1, b: 'x'})]"},
        ShapeCase{"MATCH (n)", "MATCH[(n)]"},
        ShapeCase{"MATCH (n {a: [1, 2]})", "MATCH[(n {a: n[1, 2]})]"},
        ShapeCase{"MATCH (n:A)", "MATCH[(n:A)]"},
        ShapeCase{"MATCH (n:A {a = 1 AND 2})", "MATCH[(n:A {a = (1 AND 2)})]"},
        ShapeCase{"MATCH (n:A|B|C:D) RETURN n", "MATCH[(n:A:B:C:D)] ; RETURN[n] skip -1 limit -1"},
        ShapeCase{"MATCH (n {name = m.name}) RETURN n", "MATCH[(n {name = m.name})] ; RETURN[n] skip -1 limit -1"},
        ShapeCase{"MATCH (n {name: m.name})", "MATCH[(n {name = m.name})]"},
        ShapeCase{"CREATE ()", "CREATE[()]"},
        ShapeCase{"CREATE ({a: true})", "CREATE[({a: true})]"},
        ShapeCase{"CREATE (:A:B)", "CREATE[(:A:B)]"},
        ShapeCase{"CREATE (:A {a: null})", "CREATE[(:A {a: null})]"},
        ShapeCase{"CREATE (n)", "CREATE[(n)]"},
        ShapeCase{"CREATE (n {a: 1.5})", "CREATE[(n {a: 1.5})]"},
        ShapeCase{"CREATE (n:A)", "CREATE[(n:A)]"},
        ShapeCase{"CREATE (n:A:B {a: ['x', 'y']})", "CREATE[(n:A:B {a: s['x', 'y']})]"},
        ShapeCase{"MATCH (a)--(b)-->(c)<--(d)", "MATCH[(a)-[*1..1]-(b)-[*1..1]->(c)<-[*1..1]-(d)]"},
        ShapeCase{"MATCH (a)-[]-(b)", "MATCH[(a)-[*1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[r]-(b)", "MATCH[(a)-[r *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[:T]-(b)", "MATCH[(a)-[:T *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[{w: 1}]-(b)", "MATCH[(a)-[{w: 1} *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[r:T|U]-(b)", "MATCH[(a)-[r:T|U *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[r {w: 1}]-(b)", "MATCH[(a)-[r {w: 1} *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[:T {w: 1}]-(b)", "MATCH[(a)-[:T {w: 1} *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[r:T {w: 1}]-(b)", "MATCH[(a)-[r:T {w: 1} *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[r:T {w: 1}]->(b)", "MATCH[(a)-[r:T {w: 1} *1..1]->(b)]"},
        ShapeCase{"MATCH (a)<-[r:T {w: 1}]-(b)", "MATCH[(a)<-[r:T {w: 1} *1..1]-(b)]"},
        ShapeCase{"MATCH (a)-[]->(b)<-[]-(c)", "MATCH[(a)-[*1..1]->(b)<-[*1..1]-(c)]"},
        ShapeCase{"CREATE (a)-->(b)<--(c)", "CREATE[(a)-[*1..1]->(b)<-[*1..1]-(c)]"},
        ShapeCase{"CREATE (a)-[]->(b)<-[]-(c)", "CREATE[(a)-[*1..1]->(b)<-[*1..1]-(c)]"},
        ShapeCase{"CREATE (a)-[r:T {w: 1}]->(b)<-[:U|V {x: 2}]-(c)",
                  "CREATE[(a)-[r:T {w: 1} *1..1]->(b)<-[:U|V {x: 2} *1..1]-(c)]"},
        ShapeCase{"MATCH ALLSHORTESTPATHS((a)-[*]-(b)-->(c)) RETURN a",
                  "MATCH[(a)-[*1..0 sp1]-(b)-[*1..1 sp1]->(c)] ; RETURN[a] skip -1 limit -1"},
        ShapeCase{"MATCH SHORTESTPATH((a)-[*]-(b)), (c) RETURN a",
                  "MATCH[(a)-[*1..0 sp2]-(b), (c)] ; RETURN[a] skip -1 limit -1"},
        ShapeCase{"MATCH (a)-[:R*2]->(b)", "MATCH[(a)-[:R *2..2]->(b)]"},
        ShapeCase{"MATCH (a)-[..3]-(b)", "MATCH[(a)-[*1..3]-(b)]"},
        ShapeCase{"MATCH (a)-[r*2..]->(b)", "MATCH[(a)-[r *2..0]->(b)]"}),
    textCaseName);

// Brackets are ambiguous: (n) and (n:A) are read as node patterns, while (n.age) is an expression
// in brackets that leaves no node of its own. Arrays print as s[] for strings and n[] for numbers,
// and an empty list counts as a string array. Both <> and != give the same operator.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ParseShapes,
    ::testing::Values(
        ShapeCase{"RETURN 1, 2.5, .5e1, 'a', \"b\", true, FALSE, null",
                  "RETURN[1, 2.5, 5, 'a', 'b', true, false, null] skip -1 limit -1"},
        ShapeCase{"RETURN 2147483648", "RETURN[2147483648] skip -1 limit -1"},
        ShapeCase{"RETURN [], [1, 2.5], ['a', 'b']", "RETURN[s[], n[1, 2.5], s['a', 'b']] skip -1 limit -1"},
        ShapeCase{"RETURN a = b, a <> b, a != b, a < b, a <= b, a > b, a >= b, a =~ 'x.*'",
                  "RETURN[(a = b), (a <> b), (a <> b), (a < b), (a <= b), (a > b), (a >= b), (a =~ 'x.*')] "
                  "skip -1 limit -1"},
        ShapeCase{"RETURN a CONTAINS 'x', a STARTS WITH 'x', a ENDS WITH 'x'",
                  "RETURN[(a CONTAINS 'x'), (a STARTS WITH 'x'), (a ENDS WITH 'x')] skip -1 limit -1"},
        ShapeCase{"RETURN a IN [1, 2.5], a.b IN ['x']", "RETURN[(a IN n[1, 2.5]), (a.b IN s['x'])] skip -1 limit -1"},
        ShapeCase{"RETURN (n)", "RETURN[PATTERN<(n)>] skip -1 limit -1"},
        ShapeCase{"RETURN (n.age)", "RETURN[n.age] skip -1 limit -1"},
        ShapeCase{"RETURN (n.age > 3)", "RETURN[(n.age > 3)] skip -1 limit -1"},
        ShapeCase{"RETURN ((n))", "RETURN[PATTERN<(n)>] skip -1 limit -1"},
        ShapeCase{"RETURN (n:A)", "RETURN[PATTERN<(n:A)>] skip -1 limit -1"},
        ShapeCase{"MATCH (a) WHERE (a)-->(b) AND NOT (a)--(c) RETURN a",
                  "MATCH[(a)] WHERE (PATTERN<(a)-[*1..1]->(b)> AND (NOT PATTERN<(a)-[*1..1]-(c)>)) ; "
                  "RETURN[a] skip -1 limit -1"}),
    textCaseName);

// Precedence: OR < AND < NOT < COMPARISON; CONTAINS, STARTS WITH, ENDS WITH
// and IN take the operand directly before them, and the first three extend
// to the end of the expression.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ParseShapes,
    ::testing::Values(
        ShapeCase{"RETURN a OR b OR c", "RETURN[((a OR b) OR c)] skip -1 limit -1"},
        ShapeCase{"RETURN a OR b AND c", "RETURN[(a OR (b AND c))] skip -1 limit -1"},
        ShapeCase{"RETURN a AND b OR c", "RETURN[((a AND b) OR c)] skip -1 limit -1"},
        ShapeCase{"RETURN NOT a AND b", "RETURN[((NOT a) AND b)] skip -1 limit -1"},
        ShapeCase{"RETURN NOT a = b", "RETURN[(NOT (a = b))] skip -1 limit -1"},
        ShapeCase{"RETURN a = NOT b", "RETURN[(a = (NOT b))] skip -1 limit -1"},
        ShapeCase{"RETURN NOT NOT a", "RETURN[(NOT (NOT a))] skip -1 limit -1"},
        ShapeCase{"RETURN a = b = c", "RETURN[((a = b) = c)] skip -1 limit -1"},
        ShapeCase{"RETURN a = b AND c", "RETURN[((a = b) AND c)] skip -1 limit -1"},
        ShapeCase{"RETURN a AND b CONTAINS c", "RETURN[(a AND (b CONTAINS c))] skip -1 limit -1"},
        ShapeCase{"RETURN a = b IN [1, 2]", "RETURN[(a = (b IN n[1, 2]))] skip -1 limit -1"},
        ShapeCase{"RETURN NOT a STARTS WITH b", "RETURN[(NOT (a STARTS WITH b))] skip -1 limit -1"},
        ShapeCase{"RETURN a CONTAINS b AND c", "RETURN[(a CONTAINS (b AND c))] skip -1 limit -1"},
        ShapeCase{"RETURN a STARTS WITH b = c", "RETURN[(a STARTS WITH (b = c))] skip -1 limit -1"},
        ShapeCase{"RETURN a CONTAINS b STARTS WITH c", "RETURN[(a CONTAINS (b STARTS WITH c))] skip -1 limit -1"},
        ShapeCase{"RETURN a ENDS WITH b OR c", "RETURN[(a ENDS WITH (b OR c))] skip -1 limit -1"},
        ShapeCase{"RETURN a IN [1] AND b", "RETURN[((a IN n[1]) AND b)] skip -1 limit -1"},
        ShapeCase{"RETURN a IN [1] IN ['x']", "RETURN[((a IN n[1]) IN s['x'])] skip -1 limit -1"},
        ShapeCase{"RETURN (a OR b) AND c", "RETURN[((a OR b) AND c)] skip -1 limit -1"}),
    textCaseName);

// Looks at the records directly, because the text form does not show node types, locations or null
// members.
TEST(ParserTest, QueryRecordsCarryKindsCommandTypeAndDefaults) {
    ParseResult *r = cypher_parse("SLAVEOF 'h' 'p'");
    ASSERT_EQ(r->error_code, OK);
    EXPECT_EQ(r->query->base.type, AST_QUERY);
    // Callers can read the command from the query alone; the same number, 11, is checked again in
    // the clause below.
    EXPECT_EQ(r->query->cmd_type, CMD_SLAVEOF);
    // Asserted before the cast, since the next line relies on there being a first clause.
    ASSERT_EQ(listLength(r->query->clauses), 1u);
    auto *cmd = static_cast<ASTOuterCmd *>(listNodeValue(listFirst(r->query->clauses)));
    EXPECT_EQ(cmd->base.type, AST_SLAVEOF_REMARKS);
    EXPECT_EQ(cmd->cmd_type, 11);
    // The quotes are not part of the stored value, so 'h' has length 1.
    EXPECT_EQ(sdslen(cmd->param1), 1u);
    parse_result_free(r);

    r = cypher_parse("MATCH (n) RETURN n LIMIT 5");
    ASSERT_EQ(r->error_code, OK);
    // Ordinary clauses leave the command type at 0, which separates them from administration
    // commands.
    EXPECT_EQ(r->query->cmd_type, 0);
    auto *match = static_cast<ASTMatch *>(listNodeValue(listFirst(r->query->clauses)));
    EXPECT_EQ(match->base.type, AST_MATCH);
    EXPECT_EQ(match->base.location, 0);
    // Parts that were not written are null or 0 rather than empty records, so a reader must test
    // where and order_by before following them.
    EXPECT_EQ(match->where, nullptr);
    EXPECT_EQ(match->optional, 0);
    auto *ret = static_cast<ASTReturn *>(listNodeValue(listLast(r->query->clauses)));
    EXPECT_EQ(ret->base.type, AST_RETURN);
    EXPECT_EQ(ret->limit_count, 5);
    // The value -1 stands for "not given"; 0 would be a valid count.
    EXPECT_EQ(ret->skip_count, -1);
    EXPECT_EQ(ret->order_by, nullptr);
    auto *item = static_cast<ASTExpression *>(listNodeValue(listFirst(ret->items)));
    // The expression type says which member of the union u is set, so it has to be checked before
    // u.variable is read.
    EXPECT_EQ(item->expr_type, EXPR_VARIABLE);
    EXPECT_EQ(item->u.variable->base.type, AST_VARIABLE);
    parse_result_free(r);
}

TEST(ParserTest, LiteralsAndArraysHoldTheirValues) {
    // The properties cover an int, an integer wider than 32 bits, a string with an escape, a
    // boolean, an empty list and a list of strings. Their order matters, as the checks below go by
    // index.
    ParseResult *r = cypher_parse("CREATE (n {i: 7, big: 3000000000, s: 'it\\'s', b: false, e: [], l: ['a', 'b']})");
    ASSERT_EQ(r->error_code, OK);
    auto *create = static_cast<ASTCreate *>(listNodeValue(listFirst(r->query->clauses)));
    auto *pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(create->patterns)));
    auto *node = static_cast<ASTNodePattern *>(listNodeValue(listFirst(pattern->elements)));
    std::vector<ASTLiteral *> values;
    for (listNode *n = listFirst(node->properties); n; n = listNextNode(n)) {
        auto *p = static_cast<ASTProperty *>(listNodeValue(n));
        // The cast on the next line is valid for literal nodes only, so any other type must end
        // the test here.
        ASSERT_EQ(p->value->type, AST_LITERAL) << p->key;
        values.push_back(reinterpret_cast<ASTLiteral *>(p->value));
    }
    // Guards the fixed indexes 0 to 5 used from here on.
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0]->lit_type, LIT_NUMBER);
    EXPECT_EQ(values[0]->value.num_val.is_int, 1);
    EXPECT_EQ(values[0]->value.num_val.int_val, 7);
    // 3000000000 is above 2147483647, so the scanner delivers it as a FLOATNUM with is_int set,
    // and the flag has to survive into the literal.
    EXPECT_EQ(values[1]->value.num_val.is_int, 1);  // an integer still, not wrapped
    EXPECT_EQ(values[1]->value.num_val.int_val, 3000000000);
    EXPECT_EQ(values[2]->lit_type, LIT_STRING);
    // The backslash is still in the value: five characters, i t backslash quote s. Whoever uses
    // the string has to interpret the escape.
    EXPECT_EQ(std::string(values[2]->value.str_val), "it\\'s");
    EXPECT_EQ(values[3]->lit_type, LIT_BOOLEAN);
    EXPECT_EQ(values[3]->value.bool_val, 0);
    EXPECT_EQ(values[4]->lit_type, LIT_STRING_ARRAY);
    // An empty list has no array behind it, so the length must be tested before an element is
    // read.
    EXPECT_EQ(values[4]->value.str_arr.str_array, nullptr);
    EXPECT_EQ(values[4]->value.str_arr.array_len, 0);
    EXPECT_EQ(values[5]->value.str_arr.array_len, 2);
    EXPECT_EQ(std::string(values[5]->value.str_arr.str_array[1]), "b");
    parse_result_free(r);
}

// Three results are alive at the same time, and the failed one is released first; the other two
// must not notice.
TEST(ParserTest, ParseResultsAreIndependent) {
    ParseResult *a = cypher_parse("MATCH (a) RETURN a");
    ParseResult *b = cypher_parse("MATCH (b");
    ParseResult *c = cypher_parse("USE g");
    EXPECT_EQ(a->error_code, OK);
    EXPECT_EQ(b->error_code, SYNTAX_ERR);
    EXPECT_EQ(c->error_code, OK);
    parse_result_free(b);
    EXPECT_EQ(dump(a->query), "MATCH[(a)] ; RETURN[a] skip -1 limit -1");
    parse_result_free(a);
    EXPECT_EQ(dump(c->query), "cmd 4: CMD{kind 27 type 4 g -}");
    parse_result_free(c);
    // Releasing a null result is allowed and does nothing, so callers need no test of their own.
    parse_result_free(nullptr);
}

// The tree must own its names and strings. The source text is overwritten in place with the same
// length, so a pointer kept into it would change the second text form.
TEST(ParserTest, TextIsReadNotKept) {
    std::string text = "MATCH (person:Person {name: 'Ann'}) RETURN person.name";
    ParseResult *r = cypher_parse(text.c_str());
    std::string before = dump(r->query);
    text.assign(text.size(), 'x');
    EXPECT_EQ(dump(r->query), before);
    parse_result_free(r);
}

// ---- Variable-length relationships ------------------------------------------------

struct Range {
    const char *text;
    // The bounds stored in the tree. A maximum of 0 means no upper end, a missing minimum becomes
    // 1, and *3 sets both to 3.
    int min, max;
    // The index equals the column number in the test below: even columns have no type, odd ones
    // do, and each pair stands for one direction.
    bool allowed[6];  // '-'..'-' untyped, typed; ..RIGHT_ARROW untyped, typed; LEFT_ARROW.. untyped, typed
};

// The rows are irregular because the grammar is: *3 without a type is accepted only between plain
// dashes, and ..4 without a star only there and only without a type. The accepted cells number 6,
// 4, 6, 5, 4 and 1.
const Range kRanges[] = {
    {"*", 1, 0, {true, true, true, true, true, true}},
    {"*3", 3, 3, {true, true, false, true, false, true}},
    {"*2..5", 2, 5, {true, true, true, true, true, true}},
    {"*2..", 2, 0, {true, false, true, true, true, true}},
    {"*..4", 1, 4, {false, false, true, true, true, true}},
    {"..4", 1, 4, {true, false, false, false, false, false}},
};

// Tries every range in every column, with and without a variable, which makes 6 * 6 * 2 = 72
// texts, and builds the expected tree from the same parts as the text.
TEST(ParserTest, VariableLengthFormsFollowTheLengthTable) {
    // Together with ends this gives the brackets of a column; columns 4 and 5 carry the arrow at
    // the start, columns 2 and 3 at the end.
    const char *starts[] = {"-[", "-[", "-[", "-[", "<-[", "<-["};
    const char *ends[] = {"]-", "]-", "]->", "]->", "]-", "]-"};
    int accepted = 0;
    for (const Range &range : kRanges) {
        for (int column = 0; column < 6; column++) {
            for (bool withVariable : {false, true}) {
                bool typed = column % 2 == 1;
                // Written without a blank before the range, as in r:T|U*2..5, so the scanner has
                // to separate the type from the star by itself.
                std::string inner = std::string(withVariable ? "r" : "") + (typed ? ":T|U" : "") + range.text;
                std::string text = std::string("MATCH (a)") + starts[column] + inner + ends[column] + "(b)";
                korvetest::MemoryBaseline memory;
                std::string got = dumpParse(text.c_str());
                if (!range.allowed[column]) {
                    // For a refused text dumpParse returns a line that begins this way; rfind with
                    // start 0 tests the prefix only, so the rest of the message is left open.
                    EXPECT_EQ(got.rfind("error 3 ", 0), 0u) << text << " => " << got;
                } else {
                    accepted++;
                    // Rebuilds the printed relationship. A blank stands before the star only when
                    // a variable or a type precedes it: column 3 with a variable and *2..5 gives
                    // -[r:T|U *2..5]->, while a bare * in column 0 gives -[*1..0]-.
                    std::string rel = std::string(column >= 4 ? "<-[" : "-[") + (withVariable ? "r" : "") +
                                      (typed ? ":T|U" : "") + (withVariable || typed ? " *" : "*") +
                                      std::to_string(range.min) + ".." + std::to_string(range.max) +
                                      (column == 2 || column == 3 ? "]->" : "]-");
                    EXPECT_EQ(got, "MATCH[(a)" + rel + "(b)]") << text;
                }
                memory.expectBalanced();
            }
        }
    }
    // The table accepts 26 cells, each tried with and without a variable, so 52. The total catches
    // an edit to the table that changes the number of accepted forms.
    EXPECT_EQ(accepted, 52);
}

// The limits around the table: a range excludes properties on either side of it, CREATE takes
// single relationships only, an arrow at both ends is refused, and so are a third bound and a
// second star.
TEST(ParserTest, VariableLengthFormsTakeNoPropertiesAndDoNotCreate) {
    for (const char *text : {"MATCH (a)-[* {w: 1}]-(b)", "MATCH (a)-[r {w: 1} *2]-(b)", "CREATE (a)-[*]->(b)",
                             "MATCH (a)<-[*]->(b)", "MATCH (a)-[*1..2..3]-(b)", "MATCH (a)-[**]-(b)"}) {
        EXPECT_EQ(dumpParse(text).rfind("error 3 ", 0), 0u) << text;
    }
}

// ---- Clean-up -----------------------------------------------------------------------

// Every prefix of these texts is parsed: most are rejected part way through
// a rule, with values of every kind on the parser's stack.
const char *const kRichTexts[] = {
    ("MATCH (a:Person:Admin {name: 'Ann', age: 3, tags: ['x', 'y'], w: [1, 2.5], ok: true, no: null})"
     "-[r:KNOWS|LIKES {since: 1999}]->(b {name = a.name})<-[:T*2..5]-(c), (d)-[*]-(e) "
     "WHERE a.age > 3 AND NOT b.name STARTS WITH 'B' OR a.x IN [1, 2] AND a.y IN ['p'] AND (a)-->(b) "
     "RETURN DISTINCT a, b.name ORDER BY a.age DESC, b ASC SKIP 1 LIMIT 10"),
    ("OPTIONAL MATCH SHORTESTPATH((a)-[r*..3]->(b)) CREATE (x:L {k: a.k})-[:R {w: 1}]->(y), (z) "
     "MERGE (m)<-[:S]-(n) SET a.x = 1, a:Q|R, k = 'v' REMOVE a.y, a:Q|R DETACH DELETE a, b "
     "CALL db.proc(1, 'a', a.b) CALL db.labels() RETURN a"),
    ("LOAD CSV WITH HEADERS FROM 'people.csv' AS row FIELDTERMINATOR ';' CREATE (p:Person {name: row.name}) "
     "LOAD CSV FROM 'x_KNOWS_y.csv' RELATIONSHIPS LOAD CSV FROM 'Person_1.csv' NODES RETURN p"),
    "CREATE DATABASE g REMARKS 'r'",
    "SLAVEOF 'localhost' '8899'",
    "MATCH (n) SET n.x < 5",
};

// Cutting the text at each byte makes the parser give up in many different states. Each time, the
// values still waiting on its stack have to be released, which the baseline of that round checks.
TEST(ParserTest, EveryPrefixIsReleasedWhateverTheOutcome) {
    for (const char *text : kRichTexts) {
        std::string full = text;
        // Runs from the empty text up to and including the full one, hence the <=.
        for (size_t len = 0; len <= full.size(); len++) {
            std::string prefix = full.substr(0, len);
            // One baseline per prefix, so a leak is tied to the exact text that caused it.
            korvetest::MemoryBaseline memory;
            ParseResult *r = cypher_parse(prefix.c_str());
            // NO_Exp_ERR is possible here because the shortest prefix is empty. Any other code,
            // such as the one for a failed lexer, would be wrong for these texts.
            ASSERT_TRUE(r->error_code == OK || r->error_code == SYNTAX_ERR || r->error_code == NO_Exp_ERR)
                << prefix;
            EXPECT_EQ(r->query != nullptr, r->error_code == OK) << prefix;
            // A message belongs to syntax errors alone; both other outcomes must leave it null.
            EXPECT_EQ(r->error_message != nullptr, r->error_code == SYNTAX_ERR) << prefix;
            EXPECT_GE(r->error_position, 0);
            // The length itself is still allowed as a position, but nothing beyond the text.
            EXPECT_LE(r->error_position, static_cast<int>(len));
            parse_result_free(r);
            memory.expectBalanced();
            // Ends at the first bad prefix, since a single mistake would otherwise be reported for
            // most of the longer ones too.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// An error after a complete query must also throw away the finished tree, which by then is no
// longer just a value on the parser's stack.
TEST(ParserTest, ErrorAfterTheQueryRuleKeepsNoTree) {
    // The query rule is reduced before the ';' is refused.
    korvetest::MemoryBaseline memory;
    ParseResult *r = cypher_parse("MATCH (n) RETURN n ;");
    EXPECT_EQ(r->error_code, SYNTAX_ERR);
    EXPECT_EQ(r->query, nullptr);
    parse_result_free(r);
    // With nothing but a comment before it, the ';' still makes this a syntax error and not an
    // empty text. The comment is 11 bytes and the blank is byte 11, so the position is 12.
    r = cypher_parse("/* empty */ ;");
    EXPECT_EQ(r->error_code, SYNTAX_ERR);
    EXPECT_EQ(r->error_position, 12);
    parse_result_free(r);
    memory.expectBalanced();
}

// ---- Depth ----------------------------------------------------------------------------

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    // Reserved up front because some tests ask for hundreds of thousands of copies.
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// Each of these texts makes the parser keep unfinished parts: a NOT waits for its operand, a
// bracket for its partner, and CONTAINS for everything to its right. With 12000 of them the stack
// reaches its limit before anything can be reduced.
TEST(ParserTest, StackLimitGivesMemoryExhausted) {
    for (const std::string &text : {"RETURN " + repeat("NOT ", 12000) + "x",
                                    "RETURN " + repeat("(", 12000) + "x" + repeat(")", 12000),
                                    "RETURN " + repeat("a CONTAINS ", 12000) + "b",
                                    "MATCH (a) WHERE " + repeat("(", 20000)}) {
        korvetest::MemoryBaseline memory;
        ParseResult *r = cypher_parse(text.c_str());
        // The limit is reported as a syntax error with its own message, not as NO_MEM_ERR, so
        // callers must look at the message to tell the two apart.
        EXPECT_EQ(r->error_code, SYNTAX_ERR);
        ASSERT_NE(r->error_message, nullptr);
        EXPECT_EQ(std::string(r->error_message), "memory exhausted");
        // All that had piled up on the stack is dropped; no partial tree is handed out.
        EXPECT_EQ(r->query, nullptr);
        parse_result_free(r);
        memory.expectBalanced();
    }
}

// The counterpart of the two limit tests, and the guard against setting either limit too low. The
// brackets load only the stack, as they leave no nodes behind, while NOT and STARTS WITH load both
// the stack and the tree. The long path loads neither: its 200000 relationships are elements of
// one list, side by side.
TEST(ParserTest, NestingBelowTheLimitsIsAccepted) {
    // Past the initial 200 entries the stack grows; the trees stay within
    // the depth limit (query, RETURN, the chain, the variable and its record).
    for (const std::string &text : {"RETURN " + repeat("NOT ", AST_MAX_DEPTH - 10) + "x",
                                    "RETURN " + repeat("(", 4000) + "x" + repeat(")", 4000),
                                    "RETURN " + repeat("a STARTS WITH ", AST_MAX_DEPTH - 10) + "b",
                                    "MATCH (a)" + repeat("-->(b)", 200000) + " RETURN a"}) {
        korvetest::MemoryBaseline memory;
        ParseResult *r = cypher_parse(text.c_str());
        // Prints just the first 40 characters, as the texts can be over a megabyte long, and
        // substitutes an empty text for a null message.
        EXPECT_EQ(r->error_code, OK) << text.substr(0, 40) << "... " << (r->error_message ? r->error_message : "");
        parse_result_free(r);
        memory.expectBalanced();
    }
}

// Here the depth limit of the tree answers, not the stack. A chain such as a = a = a is reduced as
// it is read, each result becoming the left side of the next, so the stack stays small while the
// tree gains a level per operator. The NOT chain shows that AST_MAX_DEPTH is reached before the
// stack runs out.
TEST(ParserTest, TreesDeeperThanTheLimitAreRefused) {
    // Left-associative chains grow the tree, not the parser's stack.
    for (const std::string &text : {"MATCH (n) WHERE " + repeat("a = ", 300000) + "b RETURN n",
                                    "RETURN " + repeat("x OR ", AST_MAX_DEPTH) + "y",
                                    "RETURN " + repeat("NOT ", AST_MAX_DEPTH) + "x"}) {
        korvetest::MemoryBaseline memory;
        ParseResult *r = cypher_parse(text.c_str());
        EXPECT_EQ(r->error_code, SYNTAX_ERR);
        // The refusal concerns the query as a whole, so no offset is given and the position stays
        // 0.
        EXPECT_EQ(r->error_position, 0);
        ASSERT_NE(r->error_message, nullptr);
        EXPECT_EQ(std::string(r->error_message), "query nested too deeply");
        // The tree was already complete when it was refused, so it has to be released as a whole;
        // the baseline below checks that too.
        EXPECT_EQ(r->query, nullptr);
        parse_result_free(r);
        memory.expectBalanced();
    }
}

// The tree is built by hand because the parser would refuse one of this depth. With 300000 levels,
// a function that called itself once per level could run out of call stack.
TEST(ParserTest, VeryDeepTreesAreMeasuredCopiedAndReleasedWithoutRecursion) {
    korvetest::MemoryBaseline memory;
    const int depth = 300000;
    ASTExpression *e = ast_create_expression(EXPR_VARIABLE);
    // The new string passes to the variable record; it is not released here but goes away with the
    // tree.
    e->u.variable = ast_create_variable(sdsnew("x"));
    for (int i = 0; i < depth; i++) {
        ASTExpression *outer = ast_create_expression(EXPR_LOGICAL);
        outer->u.logical.op = LOP_NOT;
        // NOT uses the left operand only. The chain grows outwards: each new node takes over the
        // previous one, so in the end e owns them all.
        outer->u.logical.left = node_of(e);
        e = outer;
    }
    // The NOT nodes count one level each; the innermost expression and its variable record add the
    // other two, giving 300002.
    EXPECT_EQ(ast_tree_depth(node_of(e)), depth + 2);
    ASTNode *copy = ast_dup_node(node_of(e));
    EXPECT_EQ(ast_tree_depth(copy), depth + 2);
    // The original goes first and the copy after it. If they shared any node or string, the second
    // release would free it twice.
    ast_free_node(node_of(e));
    ast_free_node(copy);
    // An absent tree has depth 0, so a caller may measure an optional part without testing it
    // first.
    EXPECT_EQ(ast_tree_depth(nullptr), 0);
    memory.expectBalanced();
}

}  // namespace
