// Protocol-1 payloads of rows of engine values, read back by the console
// client's decoder; the literal text of the values no property can hold.
#include "persist/value_rows.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_serz.h"
#include "persist_fixture.h"
#include "test_support.h"

using namespace persisttest;

namespace {

using korve::Value;

// Encodes the rows and returns the client's rendering of them. The two failures give different
// texts, so a failed search shows whether the writer or the reader refused. The payload is freed
// before rendering, so the decoded result may not point into it.
std::string decoded(const std::vector<std::vector<Value>> &rows) {
    sds p = korve::serializeValueRows(rows);
    if (!p) return "(not encoded)";
    std::FILE *sink = std::tmpfile();
    korvecli::returnData *rd = korvecli::deserializeReturnData(p, sdslen(p), sink);
    std::fclose(sink);
    sdsfree(p);
    if (!rd) return "(undecodable)";
    sds text = korvecli::resultSetToString(rd->l);
    std::string out(text, sdslen(text));
    sdsfree(text);
    korvecli::returnDataFree(rd);
    return out;
}

TEST(ValueRows, LiteralTextOfValues) {
    struct Case {
        Value value;
        const char *text;
    } cases[] = {
        {Value::null(), "null"},
        {Value::boolean(false), "false"},
        {Value::integer(-42), "-42"},
        {Value::real(2.0), "2.0"},
        {Value::real(0.1), "0.1"},
        {Value::string("it's \\"), "'it\\'s \\\\'"},
        {Value::list({Value::integer(1), Value::null(), Value::string("a")}), "[1, null, 'a']"},
        {Value::map({{"k", Value::list({})}, {"m", Value::map({})}}), "{k: [], m: {}}"},
    };
    // A real keeps a decimal point, so 2.0 cannot be mistaken for the integer 2, and 0.1 is not
    // padded to six decimals. Quotes and backslashes inside strings are escaped with a backslash.
    for (const Case &c : cases) EXPECT_EQ(korve::valueLiteral(c.value), c.text) << c.text;
}

TEST(ValueRows, EachValueKeepsItsKindWhateverTheColumn) {
    korvetest::MemoryBaseline mem;
    {
        DbBuilder b;
        cNode *ann = b.node({"P"}, {pkvCreateStr(sdsnew("name"), sdsnew("Ann"))});
        cNode *bob = b.node();
        cLink *knows = b.link(ann, bob, "KNOWS");
        // A path holds its nodes and its links in two separate lists, here two nodes and the one
        // link between them.
        korve::Path path{{ann, bob}, {knows}};
        // One column holding a node, then a number, then a map; a list of
        // nodes and a big integer in the second.
        std::string text = decoded({
            {Value::node(ann), Value::list({Value::node(bob)})},
            {Value::integer(7), Value::integer(int64_t{1} << 40)},
            {Value::map({{"k", Value::integer(1)}}), Value::path(path)},
            {Value::null(), Value::list({Value::integer(1), Value::real(2.5)})},
        });
        EXPECT_NE(text.find("(1)"), std::string::npos) << text;
        // Bob has neither labels nor properties, so the list holding him becomes the literal [()]
        // and travels as a string, hence the quotes.
        EXPECT_NE(text.find("LABELS:P PROPS:{name:\"Ann\"}\t\"[()]\""), std::string::npos) << text;
        EXPECT_NE(text.find("7\t1099511627776\t"), std::string::npos) << text;
        EXPECT_NE(text.find("\"{k: 1}\"\t"), std::string::npos) << text;
        EXPECT_NE(text.find("TYPE:KNOWS"), std::string::npos) << text;
        // A list that mixes an integer and a real travels as a float array, so 1 comes back as
        // 1.000000.
        EXPECT_NE(text.find("(nil)\t[1.000000,2.500000]"), std::string::npos) << text;
    }
    mem.expectBalanced();
}

}  // namespace
