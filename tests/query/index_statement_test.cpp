// The index statements: the accepted shapes with their names, and texts
// that only look like them, which the grammar refuses as before.
#include "query/index_statement.h"

#include <string>

#include <gtest/gtest.h>

#include "query/parser.h"
#include "test_support.h"

namespace {

// An absent name comes out as "-", so it still holds its place when the four names are joined into
// one string.
std::string text(sds s) { return s ? std::string(s, sdslen(s)) : "-"; }

TEST(IndexStatement, AcceptedShapes) {
    const struct {
        const char *query;
        IndexCmdOp op;
        const char *names;  // label key boundVariable keyVariable
    } cases[] = {
        {"CREATE INDEX ON :Person(name)", INDEX_CREATE, "Person name - -"},
        {"  create index on : Person ( name ) /* note */", INDEX_CREATE, "Person name - -"},
        {"CREATE INDEX FOR (p:City) ON (p.zip)", INDEX_CREATE, "City zip p p"},
        {"CREATE Index FOR (p:City) ON (q.zip)", INDEX_CREATE, "City zip p q"},
        {"DROP INDEX ON :Person(name)", INDEX_DROP, "Person name - -"},
        {"SHOW INDEXES", INDEX_SHOW, "- - - -"},
        {"show indexes // all of them", INDEX_SHOW, "- - - -"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // Taken before the parse and checked after parse_result_free, so the tree, its names and
        // the result record must all have been given back by then.
        korvetest::MemoryBaseline memory;
        ParseResult *r = cypher_parse(c.query);
        ASSERT_EQ(r->error_code, OK);
        // Has to stop the test on failure, because the next line takes the first clause and casts
        // it.
        ASSERT_EQ(listLength(r->query->clauses), 1u);
        auto *cmd = static_cast<ASTIndexCmd *>(listNodeValue(listFirst(r->query->clauses)));
        ASSERT_EQ(cmd->base.type, AST_INDEX_CMD);
        EXPECT_EQ(cmd->op, c.op);
        // Both variables are compared as written: the case with p and q shows that they are stored
        // separately and need not agree.
        EXPECT_EQ(text(cmd->label) + " " + text(cmd->key) + " " + text(cmd->bound_variable) + " " +
                      text(cmd->key_variable),
                  c.names);
        // Only cmd->op tells the operation; the query's own command type, which is nonzero for
        // statements such as USE or SLAVEOF, stays 0 here.
        EXPECT_EQ(r->query->cmd_type, 0);
        parse_result_free(r);
        memory.expectBalanced();
    }
}

// Near misses go to the grammar, which refuses them where it always did.
TEST(IndexStatement, NearMissesAreTheGrammarsErrors) {
    const struct {
        const char *query;
        // Byte offset of the word after the verb: 7 behind "CREATE ", 5 behind "DROP " or "SHOW ".
        // The grammar takes INDEX for a plain IDENTIFIER and stops there, so the real slip further
        // on never shows in the message.
        int position;
        const char *message;
    } cases[] = {
        {"CREATE INDEX ON Person(name)", 7, "syntax error, unexpected IDENTIFIER, expecting DATABASE or '('"},
        {"CREATE INDEX ON :Person(name) RETURN 1", 7, "syntax error, unexpected IDENTIFIER, expecting DATABASE or '('"},
        {"CREATE INDEXES ON :Person(name)", 7, "syntax error, unexpected IDENTIFIER, expecting DATABASE or '('"},
        {"CREATE INDEX FOR (p:City) ON (p)", 7, "syntax error, unexpected IDENTIFIER, expecting DATABASE or '('"},
        {"CREATE INDEX ON :Person('name')", 7, "syntax error, unexpected IDENTIFIER, expecting DATABASE or '('"},
        {"DROP INDEX", 5, "syntax error, unexpected IDENTIFIER, expecting DATABASE"},
        {"SHOW INDEX", 5, "syntax error, unexpected IDENTIFIER, expecting DATABASES or REMARKS"},
        {"SHOW INDEXES;", 5, "syntax error, unexpected IDENTIFIER, expecting DATABASES or REMARKS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        korvetest::MemoryBaseline memory;
        // The index parser declines with a plain null; the same text then goes through
        // cypher_parse, whose error must be the grammar's.
        EXPECT_EQ(parse_index_statement(c.query), nullptr);
        ParseResult *r = cypher_parse(c.query);
        EXPECT_EQ(r->error_code, SYNTAX_ERR);
        EXPECT_EQ(r->error_position, c.position);
        ASSERT_NE(r->error_message, nullptr);
        EXPECT_EQ(std::string(r->error_message), c.message);
        EXPECT_EQ(r->query, nullptr);
        parse_result_free(r);
        memory.expectBalanced();
    }
}

}  // namespace
