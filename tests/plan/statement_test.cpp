// The binder's classification of requests: reads, writes and
// administration commands, from one parse.
#include "plan/request.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace korve::plan {
namespace {

// Writes a null string as the text "null", so the tables below can expect an absent parameter with
// a plain literal. The length comes from sdslen, so a zero byte inside the value would not cut it
// short.
std::string param(sds s) { return s ? std::string(s, sdslen(s)) : "null"; }

TEST(StatementAccess, ClausesDecideWhetherARequestWrites) {
    // Has to be constructed before the first Request. The requests in the loop die at the end of
    // their pass and the null one at the end of its statement, so none is alive when
    // expectBalanced() runs at the bottom.
    korvetest::MemoryBaseline memory;
    struct Case {
        const char *text;
        bool writes;
    } cases[] = {
        {"CREATE (n:Person {name:'Ann'})", true},
        {"create (n)", true},
        {"MATCH (n) SET n.x = 1", true},
        {"MATCH (n) DETACH DELETE n", true},
        {"MATCH (n) REMOVE n:Person", true},
        {"MERGE (n:Person {name:'Ann'})", true},
        {"LOAD CSV FROM 'x.csv' AS row CREATE (n)", true},
        {"load csv from 'Person_x.csv' NODES", true},
        {"LOAD CSV WITH HEADERS FROM 'x.csv' AS row MATCH (n {k: row.k}) RETURN n", true},
        // A write anywhere in the request, also before a later MATCH.
        {"CREATE (m:P) MATCH (n:P) RETURN n", true},
        {"MATCH (n:P) DELETE n MATCH (m) RETURN m", true},
        {"CREATE DATABASE sales", true},
        {"DROP DATABASE sales", true},
        {"ALTER DATABASE sales REMARKS 'r'", true},
        {"CREATE INDEX ON :Person(name)", true},
        {"DROP INDEX ON :Person(name)", true},
        {"SHOW INDEXES", false},
        // Reads, whatever words they hold.
        {"MATCH (n:User) RETURN n", false},
        {"MATCH (n:Settings) RETURN n.offset, n.created", false},
        {"MATCH (n {name:'create'}) RETURN n", false},
        {"MATCH (n {name:\"delete me\"}) RETURN n", false},
        {"MATCH (n) RETURN n // set later", false},
        {"/* DROP */ MATCH (n) RETURN n", false},
        {"MATCH (merged) RETURN merged", false},
        {"CALL db.labels()", false},
        {"USE sales", false},
        {"SHOW DATABASES", false},
        {"SHOW REMARKS sales", false},
        {"SAVEDB", false},
        {"SHUTDOWN", false},
        {"SYNC", false},
        {"SLAVEOF 'no' 'one'", false},
        // Texts the parser rejects run nothing, so they write nothing.
        {"\x01\x02 garbage then CREATE", false},
        {"CREATE (n", false},
        {"", false},
        {"   ", false},
    };
    for (const Case &c : cases) {
        Request r(c.text);
        EXPECT_EQ(r.statement().writes(), c.writes) << c.text;
    }
    // A null text has to be accepted like an empty one: it yields a statement that writes nothing.
    EXPECT_FALSE(Request(nullptr).statement().writes());
    memory.expectBalanced();
}

// A request that reads import files cannot be replayed from its text alone;
// a Cypher LOAD CSV that only returns records reads.
TEST(StatementAccess, ImportsAreMarkedAsReadingFiles) {
    korvetest::MemoryBaseline memory;
    struct Case {
        const char *text;
        // The two flags are independent. A CSV import that ends in RETURN sets readsFiles without
        // writes, and a property key or alias merely spelled load sets neither.
        bool writes, readsFiles;
    } cases[] = {
        {"LOAD CSV FROM 'x.csv' AS row CREATE (n)", true, true},
        {"LOAD CSV FROM 'Person_x.csv' NODES", true, true},
        {"LOAD CSV WITH HEADERS FROM 'x.csv' AS row WITH row CREATE (:P {k: row.k})", true, true},
        {"LOAD CSV FROM 'x.csv' AS row RETURN row", false, true},
        {"UNWIND ['a.csv'] AS f LOAD CSV FROM f AS row RETURN count(*)", false, true},
        {"MATCH (n {load: 'csv'}) RETURN n", false, false},
        {"WITH 1 AS load RETURN load", false, false},
    };
    for (const Case &c : cases) {
        Request r(c.text);
        EXPECT_EQ(r.statement().writes(), c.writes) << c.text;
        EXPECT_EQ(r.statement().readsFiles, c.readsFiles) << c.text;
    }
    memory.expectBalanced();
}

TEST(StatementAdmin, CommandsCarryTheirTypeAndParameters) {
    korvetest::MemoryBaseline memory;
    struct Case {
        const char *text;
        CommandType type;
        // An absent parameter is spelled "null" to match param(). A null pointer would not do
        // here, because comparing it with a std::string is undefined behaviour.
        const char *param1, *param2;
    } cases[] = {
        {"CREATE DATABASE g REMARKS 'about g'", CMD_CREATE_DB, "g", "about g"},
        {"CREATE DATABASE g", CMD_CREATE_DB, "g", "null"},
        {"DROP DATABASE g", CMD_DROP_DB, "g", "null"},
        {"USE other", CMD_USE_DB, "other", "null"},
        {"SHOW DATABASES", CMD_SHOW_DBS, "null", "null"},
        {"SAVEDB", CMD_SAVEDB, "null", "null"},
        {"SHUTDOWN", CMD_SHUTDOWN, "null", "null"},
        {"ALTER DATABASE g REMARKS 'r'", CMD_ALTER_DB, "g", "r"},
        {"SHOW REMARKS g", CMD_SHOW_REMARKS, "g", "null"},
        {"SYNC", CMD_SYNC, "null", "null"},
        {"SLAVEOF '127.0.0.1' '6380'", CMD_SLAVEOF, "127.0.0.1", "6380"},
    };
    for (const Case &c : cases) {
        Request r(c.text);
        // Asserted rather than expected, as is has_value() below: the lines that follow
        // dereference admin, which would be undefined on an empty optional.
        ASSERT_TRUE(r.parsed()) << c.text;
        const Statement &st = r.statement();
        ASSERT_TRUE(st.admin.has_value()) << c.text;
        EXPECT_EQ(st.admin->type, c.type) << c.text;
        // commandType() has to repeat the admin type for a command; without one it falls back to
        // CMD_READ or CMD_WRITE, as the next test shows.
        EXPECT_EQ(st.commandType(), c.type) << c.text;
        EXPECT_EQ(param(st.admin->param1), c.param1) << c.text;
        EXPECT_EQ(param(st.admin->param2), c.param2) << c.text;
    }
    memory.expectBalanced();
}

TEST(StatementAdmin, QueriesAreReadsOrWritesWithoutACommand) {
    Request read("MATCH (n) RETURN n"), write("MATCH (n) SET n.k = 1");
    EXPECT_FALSE(read.statement().admin.has_value());
    EXPECT_EQ(read.statement().commandType(), CMD_READ);
    EXPECT_EQ(write.statement().commandType(), CMD_WRITE);
}

TEST(RequestParse, RejectedTextsKeepTheParsersOutcome) {
    struct Case {
        const char *text;
        // cursor is the zero-based offset at which the parser stopped. In "MATCH (n RETURN n"
        // offset 9 is the R of RETURN, where the node pattern should have gone on or closed. Texts
        // holding no statement report 0, even if they contain a comment.
        int status, cursor;
    } cases[] = {
        {"MATCH (n RETURN n", SYNTAX_ERR, 9},
        {"", NO_Exp_ERR, 0},
        {"/* nothing */", NO_Exp_ERR, 0},
    };
    for (const Case &c : cases) {
        Request r(c.text);
        EXPECT_FALSE(r.parsed()) << c.text;
        EXPECT_EQ(r.status(), c.status) << c.text;
        EXPECT_EQ(r.cursor(), c.cursor) << c.text;
        // A rejected text leaves no tree behind, so code using query() has to look at parsed()
        // first.
        EXPECT_EQ(r.query(), nullptr) << c.text;
        EXPECT_FALSE(r.statement().admin.has_value()) << c.text;
    }
}


// The routing's name lookups behave alike for a few names and for the many
// of a generated text (where they are hashed): an unbound name and a node
// made again are refused before anything runs, a text naming only what it
// binds is not.
TEST(RequestRouting, ManyNamesAreLookedUpAsFewAre) {
    korvetest::MemoryBaseline memory;
    for (int n : {3, 200}) {
        std::string nodes;
        // The separator goes before each node but the first, so n = 3 gives "(n0), (n1), (n2)".
        // The cases then look up the last name, n2 or n199, or the unbound m.
        for (int i = 0; i < n; i++) nodes += (i ? ", (n" : "(n") + std::to_string(i) + ")";
        struct Case {
            std::string text;
            // A lone bound node in CREATE with a label counts as making it again and gives
            // DUP_VAR_NM_ERR, while the same name at the end of a new relationship refers to the
            // bound node and is OK.
            int status;
        } cases[] = {
            {"MATCH " + nodes + " RETURN n" + std::to_string(n - 1), OK},
            {"MATCH " + nodes + " RETURN m", UNDEFINED_VAR_ERR},
            {"MATCH " + nodes + " CREATE (n" + std::to_string(n - 1) + ":L)", DUP_VAR_NM_ERR},
            {"MATCH " + nodes + " CREATE (n" + std::to_string(n - 1) + ")-[:R]->(n0)", OK},
        };
        for (const Case &c : cases) {
            Request r(c.text.c_str());
            // Cut to 60 characters, since the text with 200 names would flood the failure message;
            // n tells which size failed.
            EXPECT_EQ(r.status(), c.status) << n << " names: " << c.text.substr(0, 60);
        }
    }
    memory.expectBalanced();
}

}  // namespace
}  // namespace korve::plan
