// Result payloads byte for byte, their failures, the encoding primitives'
// limits, and the console client's decoder reading what the writer wrote.
#include "persist/serialize.h"
#include "temporal/codec.h"
#include "temporal/operations.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_serz.h"
#include "persist_fixture.h"
#include "test_support.h"

using namespace persisttest;

namespace {

// The payload of r, or "(null)" when encoding failed; the payload is freed.
std::string encode(ResultRows &r) {
    sds p = serializeReturnData(r.rows, r.columns);
    // The copy goes by sdslen, not by a terminating NUL, because counts and ids put zero bytes
    // inside the payload. A failed encoding becomes a text that matches no expected payload, and
    // sdsfree accepts the NULL that is left in that case.
    std::string out = p ? std::string(p, sdslen(p)) : "(null)";
    sdsfree(p);
    return out;
}

// Runs each test in a private work folder with a memory baseline taken before the test body. The
// tests keep databases and rows in an inner scope or a loop body, so these are destroyed before
// expectBalanced compares; anything still held at that point would count as a leak.
class ResultEncoding : public ::testing::Test {
protected:
    // The rows as the console client shows them after decoding their
    // payload; fails the test when either side refuses them.
    static std::string shownByTheConsoleClient(const ResultRows &r) {
        sds p = serializeReturnData(r.rows, r.columns);
        EXPECT_NE(p, nullptr);
        // ASSERT_NE needs a function returning void, so EXPECT_NE records the failure and this
        // return keeps sdslen from reading a NULL payload.
        if (!p) return {};
        std::FILE *sink = std::tmpfile();
        korvecli::returnData *rd = korvecli::deserializeReturnData(p, sdslen(p), sink);
        std::fclose(sink);
        // The payload is released before rd is rendered, so the decoded result must hold its own
        // bytes and not point into p.
        sdsfree(p);
        EXPECT_NE(rd, nullptr);
        if (!rd) return {};
        sds text = korvecli::resultSetToString(rd->l);
        std::string shown(text, sdslen(text));
        sdsfree(text);
        korvecli::returnDataFree(rd);
        return shown;
    }

    korvetest::ScopedWorkDir dir_;
    korvetest::MemoryBaseline mem_;
};

// One result and its exact bytes. Each case gets a new database, so node and link ids start at 0
// and can stand in expected as literals.
struct PayloadCase {
    const char *name;
    std::function<void(DbBuilder &, ResultRows &)> build;
    Bytes expected;
};

TEST_F(ResultEncoding, PayloadsByteForByte) {
    // A payload holds three name tables (labels, link types, property keys), the node records, the
    // link records, the rows and a closing tag. The first case's node record reads: id 0, one
    // label at position 0, one property with key position 0, value type 1 and the text Ann. The
    // row then names the node by its id alone.
    const PayloadCase cases[] = {
        {"one labelled node with a string property",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node({"Person"}, {str("name", "Ann")});
             r.setColumns({VO_NODE});
             r.row({n});
         },
         Bytes().tag(1).texts({"Person"}).texts({}).texts({"name"})
             .tag(6).u32(1).u32(0).u32(1).u32(0).u32(1).u32(0).u32(1).text("Ann")
             .tag(7).u32(0)
             .tag(20).u32(1).tag(19).u32(1).tag(8).u32(0)
             .tag(3)},
        {"two rows returning the same node",
         [](DbBuilder &b, ResultRows &r) {
             // This node takes id 0 and is not returned, so the returned one has id 1 while its
             // record stands first. Both rows must therefore carry 1, which shows that rows refer
             // to ids and not to record positions.
             b.node();
             cNode *n = b.node({"A"});
             r.setColumns({VO_NODE});
             r.row({n});
             r.row({n});
         },
         Bytes().tag(1).texts({"A"}).texts({}).texts({})
             .tag(6).u32(1).u32(1).u32(1).u32(0).u32(0)
             .tag(7).u32(0)
             .tag(20).u32(2).tag(19).u32(1).tag(8).u32(1).tag(19).u32(1).tag(8).u32(1)
             .tag(3)},
        {"a link without type; its end nodes are not returned",
         [](DbBuilder &b, ResultRows &r) {
             cNode *a = b.node({"X"});
             cNode *c = b.node();
             // The link runs from id 1 to id 0, so swapped ends would show in the bytes. Its ends
             // are written as bare ids: the node section stays empty and the label X does not
             // reach the label table. Tag 18 stands where the type would be.
             cLink *l = b.link(c, a, nullptr, {integer("w", 5)});
             r.setColumns({VO_LINK});
             r.row({l});
         },
         Bytes().tag(1).texts({}).texts({}).texts({"w"})
             .tag(6).u32(0)
             .tag(7).u32(1).u32(0).u32(1).u32(0).tag(18).u32(1).u32(0).u32(2).text("5")
             .tag(20).u32(1).tag(19).u32(1).tag(9).u32(0)
             .tag(3)},
        {"a path of two nodes and one link",
         [](DbBuilder &b, ResultRows &r) {
             cNode *a = b.node({"P"});
             cNode *c = b.node({"P"});
             cLink *l = b.link(a, c, "KNOWS");
             r.setColumns({VO_PATH});
             // A path is written as its element count and then bare ids in path order, here 3 and
             // 0, 0, 1 for node, link, node. The elements carry no tags, so a reader tells nodes
             // from links by their alternation.
             r.row({r.path({a, l, c})});
         },
         Bytes().tag(1).texts({"P"}).texts({"KNOWS"}).texts({})
             .tag(6).u32(2).u32(0).u32(1).u32(0).u32(0).u32(1).u32(1).u32(0).u32(0)
             .tag(7).u32(1).u32(0).u32(0).u32(1).tag(17).u32(0).u32(0)
             .tag(20).u32(1).tag(19).u32(1).tag(10).u32(3).u32(0).u32(0).u32(1)
             .tag(3)},
        {"a missing property value, then a node in the same row",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node();
             r.setColumns({VO_PKV, VO_NODE});
             r.row({r.keep(integer(nullptr, 1)), n});
             // The missing value still takes its place as tag 18, which keeps the node in the
             // second column.
             r.row({nullptr, n});
         },
         Bytes().tag(1).texts({}).texts({}).texts({})
             .tag(6).u32(1).u32(0).u32(0).u32(0)
             .tag(7).u32(0)
             .tag(20).u32(2)
             .tag(19).u32(2).tag(2).text("1").tag(8).u32(0)
             .tag(19).u32(2).tag(18).tag(8).u32(0)
             .tag(3)},
        {"an expression column carries no value",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node();
             r.setColumns({VO_NODE, VO_STRING, VO_NODE});
             // The kept string must not appear in the payload: a VO_STRING column yields tag 18
             // even when the row holds a value.
             r.row({n, r.keep(str(nullptr, "ignored")), n});
         },
         Bytes().tag(1).texts({}).texts({}).texts({})
             .tag(6).u32(1).u32(0).u32(0).u32(0)
             .tag(7).u32(0)
             .tag(20).u32(1).tag(19).u32(3).tag(8).u32(0).tag(18).tag(8).u32(0)
             .tag(3)},
        {"an empty row list",
         [](DbBuilder &, ResultRows &r) { r.setColumns({VO_NODE}); },
         Bytes().tag(1).u32(0).u32(0).u32(0).tag(6).u32(0).tag(7).u32(0).tag(20).u32(0).tag(3)},
        {"a row shorter than the columns",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node();
             r.setColumns({VO_NODE, VO_NODE});
             // The row is written with its own length, 1, and is not padded to the two columns.
             // The opposite mismatch, a row longer than the columns, is a failure below.
             r.row({n});
         },
         Bytes().tag(1).texts({}).texts({}).texts({})
             .tag(6).u32(1).u32(0).u32(0).u32(0)
             .tag(7).u32(0)
             .tag(20).u32(1).tag(19).u32(1).tag(8).u32(0)
             .tag(3)},
        {"missing node, link and path values",
         [](DbBuilder &, ResultRows &r) {
             r.setColumns({VO_NODE, VO_LINK, VO_PATH});
             r.row({nullptr, nullptr, nullptr});
         },
         Bytes().tag(1).texts({}).texts({}).texts({})
             .tag(6).u32(0).tag(7).u32(0)
             .tag(20).u32(1).tag(19).u32(3).tag(18).tag(18).tag(18)
             .tag(3)},
        {"names numbered by first use, node and link keys in one table",
         [](DbBuilder &b, ResultRows &r) {
             cNode *a = b.node({"B", "A"}, {integer("x", 1)});
             cNode *c = b.node({"A"});
             cLink *l = b.link(a, c, "R", {integer("y", 2), integer("x", 3)});
             r.setColumns({VO_LINK, VO_NODE, VO_NODE});
             // The order of the row decides the numbering, not the order of creation. The link
             // comes first, so y is key 0 and x is key 1; then c makes A label 0, and a adds B as
             // label 1. Node a's labels B, A are therefore written as 1, 0, and its record follows
             // that of c.
             r.row({l, c, a});
         },
         Bytes().tag(1).texts({"A", "B"}).texts({"R"}).texts({"y", "x"})
             .tag(6).u32(2)
             .u32(1).u32(1).u32(0).u32(0)
             .u32(0).u32(2).u32(1).u32(0).u32(1).u32(1).u32(2).text("1")
             .tag(7).u32(1).u32(0).u32(0).u32(1).tag(17).u32(0)
             .u32(2).u32(0).u32(2).text("2").u32(1).u32(2).text("3")
             .tag(20).u32(1).tag(19).u32(3).tag(9).u32(0).tag(8).u32(1).tag(8).u32(0)
             .tag(3)},
        {"paths and columns share their elements' records",
         [](DbBuilder &b, ResultRows &r) {
             cNode *a = b.node();
             cNode *c = b.node();
             cNode *d = b.node();
             cLink *ac = b.link(a, c);
             cLink *cd = b.link(c, d);
             r.setColumns({VO_NODE, VO_PATH, VO_LINK});
             // This row alone fixes the record order: node 1 from the first column, then 0 and 2
             // from the path, and links 0 and 1. The second row meets only known elements and adds
             // ids but no records.
             r.row({c, r.path({a, ac, c, cd, d}), cd});
             r.row({d, r.path({c, cd, d}), ac});
         },
         Bytes().tag(1).texts({}).texts({}).texts({})
             .tag(6).u32(3).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(2).u32(0).u32(0)
             .tag(7).u32(2).u32(0).u32(0).u32(1).tag(18).u32(0).u32(1).u32(1).u32(2).tag(18).u32(0)
             .tag(20).u32(2)
             .tag(19).u32(3).tag(8).u32(1).tag(10).u32(5).u32(0).u32(0).u32(1).u32(1).u32(2).tag(9).u32(1)
             .tag(19).u32(3).tag(8).u32(2).tag(10).u32(3).u32(1).u32(1).u32(2).tag(9).u32(0)
             .tag(3)},
    };
    for (const PayloadCase &c : cases) {
        SCOPED_TRACE(c.name);
        DbBuilder b;
        // Declared after the database, so the rows, which point at its nodes and links, are
        // destroyed first.
        ResultRows r;
        c.build(b, r);
        EXPECT_EQ(dump(encode(r)), dump(c.expected.str()));
    }
    mem_.expectBalanced();
}

// One property value and how it appears in a row. make runs inside the loop, so the record is
// created and released within its own case.
struct ValueCase {
    const char *name;
    std::function<pkv *()> make;
    Bytes expected;  // the row value: type tag and encoding
};

TEST_F(ResultEncoding, PropertyColumnValues) {
    // Numbers travel as decimal text, so the cases sit where a conversion could lose something:
    // the 64-bit limits, and 2^53 + 1, which a double cannot hold and would turn into
    // 9007199254740992. Floats are rounded to six decimals, so 0.1234567 arrives as 0.123457.
    // Arrays carry a count and then the elements' texts, without a type tag for each element.
    const ValueCase cases[] = {
        {"int 42", [] { return integer(nullptr, 42); }, Bytes().tag(2).text("42")},
        {"smallest 32-bit int", [] { return integer(nullptr, INT_MIN); }, Bytes().tag(2).text("-2147483648")},
        {"2^53 + 1", [] { return integer(nullptr, (int64_t{1} << 53) + 1); }, Bytes().tag(2).text("9007199254740993")},
        {"smallest int", [] { return integer(nullptr, INT64_MIN); }, Bytes().tag(2).text("-9223372036854775808")},
        {"largest int", [] { return integer(nullptr, INT64_MAX); }, Bytes().tag(2).text("9223372036854775807")},
        {"float keeps six decimals", [] { return f64(nullptr, 0.1234567); }, Bytes().tag(3).text("0.123457")},
        {"float 2.5", [] { return f64(nullptr, 2.5); }, Bytes().tag(3).text("2.500000")},
        {"large float", [] { return f64(nullptr, -1e20); },
         Bytes().tag(3).text("-100000000000000000000.000000")},
        {"bool", [] { return flag(nullptr, 1); }, Bytes().tag(4).text("1")},
        {"string", [] { return str(nullptr, "Ann"); }, Bytes().tag(1).text("Ann")},
        {"string with a NUL byte",
         [] { return pkvCreateStr(nullptr, sdsnewlen("a\0b", 3)); }, Bytes().tag(1).text(std::string("a\0b", 3))},
        {"absent string travels as the empty text", [] { return str(nullptr, nullptr); }, Bytes().tag(1).text("")},
        {"string array", [] { return strs(nullptr, {"a", "bc"}); }, Bytes().tag(5).u32(2).text("a").text("bc")},
        {"int array [7,8]", [] { return ints(nullptr, {7, 8}); }, Bytes().tag(6).u32(2).text("7").text("8")},
        {"int array beyond 32 bits", [] { return ints(nullptr, {INT64_MIN, int64_t{1} << 31}); },
         Bytes().tag(6).u32(2).text("-9223372036854775808").text("2147483648")},
        {"empty int array", [] { return ints(nullptr, {}); }, Bytes().tag(6).u32(0)},
        {"float array", [] { return floats(nullptr, {0.5, -2}); },
         Bytes().tag(7).u32(2).text("0.500000").text("-2.000000")},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        ResultRows r;
        r.setColumns({VO_PKV});
        r.row({r.keep(c.make())});
        // The same frame surrounds each value: three empty name tables, no nodes, no links, and
        // one row of one column. Only the bytes added next differ between cases.
        Bytes expected = Bytes().tag(1).u32(0).u32(0).u32(0).tag(6).u32(0).tag(7).u32(0).tag(20).u32(1).tag(19).u32(1);
        expected.raw(c.expected.str()).tag(3);
        EXPECT_EQ(dump(encode(r)), dump(expected.str()));
    }
    mem_.expectBalanced();
}

// A result that must be refused as a whole: the encoder returns NULL and gives no partial payload.
struct FailureCase {
    const char *name;
    std::function<void(DbBuilder &, ResultRows &)> build;
    const char *extraLog;  // a lower-level message logged first, or NULL
};

TEST_F(ResultEncoding, FailuresReturnNothingAndReleaseEverything) {
    const FailureCase cases[] = {
        {"a row longer than the columns",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node({"L"}, {integer("k", 1)});
             r.setColumns({VO_NODE});
             // This row would encode on its own; the longer one after it must still void the
             // entire result.
             r.row({n});
             r.row({n, n});
         },
         nullptr},
        {"no columns at all",
         [](DbBuilder &b, ResultRows &r) { r.row({b.node()}); }, nullptr},
        {"a placeholder in a property column",
         [](DbBuilder &, ResultRows &r) {
             r.setColumns({VO_PKV});
             r.row({r.keep(pkvCreatePlaceholder(nullptr, "col", VO_INT))});
         },
         nullptr},
        {"a placeholder among a node's properties",
         [](DbBuilder &b, ResultRows &r) {
             // The placeholder follows an ordinary property, so the failure arises inside a node's
             // record and not in a row value as in the case before. That path also logs a message
             // of its own, which has to come first.
             cNode *n = b.node({"L"}, {integer("a", 1), pkvCreatePlaceholder(sdsnew("b"), "col", VO_INT)});
             r.setColumns({VO_NODE});
             r.row({n});
         },
         "saving pkvType ERROR : "},
        {"a path with a missing element",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node();
             r.setColumns({VO_PATH});
             // A missing column value is written as tag 18, but a path has no such form for its
             // bare ids, so a NULL element is an error.
             r.row({r.path({n, nullptr, n})});
         },
         nullptr},
        {"a missing row",
         [](DbBuilder &, ResultRows &r) {
             r.setColumns({VO_NODE});
             // Both rows are added by hand, because row() takes values and cannot express a
             // missing row. The empty list in front is a row that exists.
             listAddNodeTail(r.rows, listCreate());
             listAddNodeTail(r.rows, nullptr);
         },
         nullptr},
        {"a node id that does not fit in 32 bits",
         [](DbBuilder &b, ResultRows &r) {
             cNode *n = b.node();
             // SERZ_NONE is the number that serializeUint refuses, so no node with this id can be
             // written.
             n->id = SERZ_NONE;
             r.setColumns({VO_NODE});
             r.row({n});
         },
         nullptr},
        {"a link end id that does not fit in 32 bits",
         [](DbBuilder &b, ResultRows &r) {
             cNode *a = b.node();
             cLink *l = b.link(a, b.node());
             // Cut to 32 bits this id would be 0, which is a plausible node id, so the link would
             // silently name a wrong end. The node itself is not returned; its id reaches the
             // encoder only through the link.
             a->id = 1ull << 32;
             r.setColumns({VO_LINK});
             r.row({l});
         },
         nullptr},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the error line of the previous case would satisfy the search below.
        clearLog();
        {
            DbBuilder b;
            ResultRows r;
            c.build(b, r);
            EXPECT_EQ(serializeReturnData(r.rows, r.columns), nullptr);
        }
        std::string log = logText();
        EXPECT_NE(log.find("serialize returnData error"), std::string::npos) << log;
        // find returns npos for an absent text, which is larger than any position, so this one
        // comparison fails both when the extra message is missing and when it comes second.
        if (c.extraLog) EXPECT_LT(log.find(c.extraLog), log.find("serialize returnData error")) << log;
    }
    mem_.expectBalanced();
}

TEST_F(ResultEncoding, ManyRowsThroughOneHubStaySmall) {
    // Every row names the hub and one of its links: the hub is written once,
    // each link once, and the rows carry ids only.
    constexpr int kRows = 3000;
    {
        DbBuilder b;
        ResultRows r;
        cNode *hub = b.node({"Hub"}, {str("name", "h")});
        r.setColumns({VO_NODE, VO_LINK, VO_NODE});
        for (int i = 0; i < kRows; i++) {
            cNode *n = b.node({"Leaf"});
            r.row({hub, b.link(hub, n, "E"), n});
        }
        sds p = serializeReturnData(r.rows, r.columns);
        ASSERT_NE(p, nullptr);
        // Sizes are summed field by field. The header is its tag, the label table with Hub and
        // Leaf, the type table with E and the key table with name: 1 + 19 + 9 + 12 = 41 bytes.
        const size_t header = 1 + (4 + 4 + 3 + 4 + 4) + (4 + 4 + 1) + (4 + 4 + 4);
        const size_t hubRecord = 4 + 4 + 4 + 4 + (4 + 4 + 4 + 1);
        const size_t nodes = 1 + 4 + hubRecord + kRows * (4 + 4 + 4 + 4);
        // A link record takes 21 bytes: id, both ends, a one-byte tag saying that a type follows,
        // the type's position and a property count of 0.
        const size_t links = 1 + 4 + kRows * (4 + 4 + 4 + 1 + 4 + 4);
        const size_t rows = 1 + 4 + kRows * (1 + 4 + 3 * (1 + 4));
        // With 3000 rows this is 41 + 48034 + 63005 + 60005 + 1 = 171086 bytes, the last one being
        // the closing tag. A hub record repeated in each row would add 29 bytes per row and fail
        // the exact comparison.
        EXPECT_EQ(sdslen(p), header + nodes + links + rows + 1);
        sdsfree(p);
    }
    mem_.expectBalanced();
}

TEST(EncodingPrimitives, NumbersAndLengthsMustFitBelowTheErrorValue) {
    korvetest::MemoryBaseline mem;
    sds s = sdsempty();
    // The largest number that can be written. The primitives take the address of the string
    // because appending may move it.
    EXPECT_EQ(serializeUint(&s, 0xFFFFFFFEull), 0);
    EXPECT_EQ(serializeUint(&s, SERZ_NONE), -1);
    EXPECT_EQ(serializeUint(&s, 1ull << 40), -1);
    EXPECT_EQ(serializeType(&s, 255), 0);
    EXPECT_EQ(serializeType(&s, 256), -1);
    EXPECT_EQ(serializeType(&s, -1), -1);
    EXPECT_EQ(serializeString(&s, nullptr), -1);
    EXPECT_EQ(serializeSds(&s, nullptr), -1);
    // Only the two accepted calls left bytes, four for the number and one for the type; the
    // refused ones added nothing.
    EXPECT_EQ(dump(s), dump(Bytes().u32(0xFFFFFFFE).tag(255).str()));
    sdsfree(s);
    mem.expectBalanced();
}

TEST(EncodingPrimitives, DictionaryLookupFollowsTheTablesMatchHook) {
    // With a match hook an equal string that is not the table's own still
    // finds its position; without one (the result tables) it is a new name.
    korvetest::MemoryBaseline mem;
    {
        DbBuilder b;
        b.node({"Person", "City"});
        sds foreign = sdsnew("City");
        list *labels = listCreate();
        listAddNodeTail(labels, foreign);
        nameTable dict;
        nameTableInit(&dict, b.db->labels);
        sds s = sdsempty();
        // The last argument 0 asks for lookup only: an unknown name fails and the table keeps its
        // length. With 1, as further down, an unknown name is appended.
        EXPECT_EQ(serializeLabels(&s, labels, &dict, 0), 0);
        EXPECT_EQ(listLength(b.db->labels), 2u);
        // A literal is acceptable here because the list has no free hook, so neither listDelNode
        // nor listRelease tries to free it.
        listAddNodeTail(labels, const_cast<char *>("Nobody"));
        EXPECT_EQ(serializeLabels(&s, labels, &dict, 0), -1);
        EXPECT_EQ(listLength(b.db->labels), 2u);
        nameTableRelease(&dict);

        list *fresh = listCreate();
        // The table starts with the database's own City string, while labels holds a separate
        // copy. Without a match hook the pointers differ, so the copy becomes position 1; a match
        // would have given position 0.
        listAddNodeTail(fresh, listNodeValue(listIndex(b.db->labels, 1)));
        nameTable table;
        nameTableInit(&table, fresh);
        sds t = sdsempty();
        listDelNode(labels, listLast(labels));
        EXPECT_EQ(serializeLabels(&t, labels, &table, 1), 0);
        EXPECT_EQ(listLength(fresh), 2u);  // same text, other string: appended
        nameTableRelease(&table);
        listRelease(fresh);

        // The first call wrote count 1 and position 1. The failing call still left its count 2 and
        // City's position 1 before it stopped at Nobody, so after a failure the buffer holds a
        // partial encoding and has to be discarded.
        EXPECT_EQ(dump(std::string(s, sdslen(s))), dump(Bytes().u32(1).u32(1).u32(2).u32(1).str()));
        EXPECT_EQ(dump(std::string(t, sdslen(t))), dump(Bytes().u32(1).u32(1).str()));
        sdsfree(s);
        sdsfree(t);
        // Freed once, by hand: fresh and labels both pointed at this string, but neither list owns
        // its values.
        sdsfree(foreign);
        listRelease(labels);
    }
    mem.expectBalanced();
}

TEST_F(ResultEncoding, TheConsoleClientReadsWhatIsWritten) {
    {
        DbBuilder b;
        ResultRows r;
        cNode *ann = b.node({"Person", "Actor"}, {str("name", "Ann"), integer("age", 30)});
        cNode *bob = b.node({"Person"}, {floats("w", {0.1234567, 2}), flag("ok", 1)});
        cNode *city = b.node({"City"}, {strs("alias", {"x", "y"}), ints("zip", {7, INT64_MIN})});
        cLink *knows = b.link(ann, bob, "KNOWS", {f64("since", 2.5)});
        cLink *lives = b.link(bob, city);
        r.setColumns({VO_NODE, VO_PKV, VO_LINK, VO_PATH, VO_STRING});
        r.row({ann, r.keep(f64(nullptr, 0.1234567)), knows, r.path({ann, knows, bob, lives, city}), nullptr});
        r.row({city, r.keep(integer(nullptr, (int64_t{1} << 53) + 1)), lives, nullptr, nullptr});

        const std::string rule = "-----------------------------------------------------------------------\n";
        const std::string knowsText = " ID:0 HEAD:0 TAIL:1 TYPE:KNOWS PROPS:{since:2.500000}";
        const std::string livesText = " ID:1 HEAD:1 TAIL:2 PROPS:{}";
        // Values end with a tab and rows with a further line feed. The five-element path shows as
        // its two links and the node between them, without its end nodes ann and city. A link
        // without a type has no TYPE part, and missing values show as (nil).
        const std::string expected =
            "(1)" + rule + " ID:0 LABELS:Person:Actor PROPS:{name:\"Ann\",age:30}\t0.123457\t" + knowsText + "\t" +
            knowsText + " ID:1 LABELS:Person PROPS:{w:[0.123457,2.000000],ok:TRUE}" + livesText + "\t(nil)\t\n" +
            "(2)" + rule + " ID:2 LABELS:City PROPS:{alias:[\"x\",\"y\"],zip:[7,-9223372036854775808]}\t" +
            "9007199254740993\t" + livesText +
            "\t(nil)\t(nil)\t\n";
        EXPECT_EQ(shownByTheConsoleClient(r), expected);
    }
    mem_.expectBalanced();
}

// Protocol-1 clients get temporal values as their canonical text: a string,
// or an array of strings, which the console client shows as such.
TEST_F(ResultEncoding, TemporalValuesTravelAsTheirText) {
    using korve::temporal::Type;
    auto encoded = [](Type type, const char *text) {
        std::string bytes;
        korve::temporal::encode(korve::temporal::parse(type, text), bytes);
        return bytes;
    };
    {
        DbBuilder b;
        ResultRows r;
        std::string at = encoded(Type::DateTime, "2024-01-31T12:00:00.5+01:00[Europe/Paris]");
        // An array of temporal values is the encodings of its elements placed one after the other,
        // with no count in front.
        std::string days = encoded(Type::Date, "2024-01-31") + encoded(Type::Date, "-0001-12-31");
        cNode *n = b.node({"E"}, {pkvCreateTemporal(sdsnew("at"), sdsnewlen(at.data(), at.size())),
                                  pkvCreateTemporalArray(sdsnew("days"), sdsnewlen(days.data(), days.size()))});
        std::string d = encoded(Type::Duration, "P1DT2H");
        r.setColumns({VO_NODE, VO_PKV});
        r.row({n, r.keep(pkvCreateTemporal(nullptr, sdsnewlen(d.data(), d.size())))});

        std::string shown = shownByTheConsoleClient(r);
        // The text is the canonical form and not the input: the fraction .5 comes back as .500.
        EXPECT_NE(shown.find("PROPS:{at:\"2024-01-31T12:00:00.500+01:00[Europe/Paris]\",days:[\"2024-01-31\",\"-0001-12-31\"]}"),
                  std::string::npos) << shown;
        EXPECT_NE(shown.find("P1DT2H"), std::string::npos) << shown;
    }
    mem_.expectBalanced();
}

}  // namespace
