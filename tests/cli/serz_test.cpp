// Result payload decoding and rendering in the console client: hand-built
// payloads to printed text, and malformed payloads to errors.
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_serz.h"
#include "cli_test_util.h"
#include "test_support.h"

namespace {

using clitest::Payload;
using namespace korvecli;

// Outcome of one decode call. The text is filled in just on success, while the messages are taken
// in both cases.
struct Decoded {
    bool ok = false;
    std::string text;      // rendering of the rows
    std::string messages;  // what the decoder reported
};

// Decodes from a buffer of exactly the payload's size, so that any read past
// the end is caught by the address sanitizer.
Decoded decode(const std::string &bytes) {
    clitest::MemoryOut out;
    // An empty payload is fine here: an array of size zero gives a valid pointer, and nothing is
    // copied into it.
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    Decoded d;
    // Null means the payload was rejected. Otherwise the caller owns the result and frees it after
    // rendering, since the rendering reads the decoded records.
    returnData *rd = deserializeReturnData(exact.get(), bytes.size(), out.file());
    if (rd != nullptr) {
        d.ok = true;
        sds text = resultSetToString(rd->l);
        // Copies by stored length, so a zero byte inside a string value does not cut the text.
        d.text.assign(text, sdslen(text));
        sdsfree(text);
        returnDataFree(rd);
    }
    d.messages = out.text();
    return d;
}

// Heading of a printed row: its number, counted from 1, and 71 dashes.
std::string rule(int row) {
    return "(" + std::to_string(row) + ")" + std::string(71, '-') + "\n";
}

// Payload with no names and no elements whose single row holds the given
// encoded values.
std::string rowOf(int count, const Payload &values) {
    // Tag 6 opens the node block and 7 the link block, each with a count, here 0. Tag 20 opens the
    // rows with their count, 19 opens one row with its number of values, and 3 ends the payload.
    // The count is written as given and not compared with the values, which lets malformed cases
    // announce more than they supply.
    return Payload()
        .begin({}, {}, {})
        .byte(6).u32(0).byte(7).u32(0)
        .byte(20).u32(1).byte(19).u32(count).raw(values.bytes())
        .byte(3)
        .bytes();
}

class ResultDecodingTest : public ::testing::Test {
protected:
    // Checked after the test body, when decoded results and rendered strings must have been freed,
    // including those built before a payload was found to be malformed.
    void TearDown() override { memory.expectBalanced(); }
    korvetest::MemoryBaseline memory;
};

struct RenderCase {
    const char *name;
    std::string payload;
    std::string text;
};

// Rows name nodes and links by id, and the renderer prints the record found: the first one when an
// id occurs twice, "(nil)" when there is none. Each value is followed by a tab and each row by a
// line break, so an empty row is just its heading and a blank line.
TEST_F(ResultDecodingTest, RendersHandBuiltPayloads) {
    // A node record is its id, a label count with positions in the label table, and a property
    // count with key position, type and value for each. So 5, 1, 0, 1, 0, VO_STRING, "Ann" is node
    // 5 with label 0 and key 0 set to "Ann". A link record is id, head and tail, then tag 17 with
    // a type position or tag 18 for no type, then its properties. Numbers travel as text: "2.5" is
    // printed as 2.500000, and a boolean is TRUE for "1" but FALSE for "0" and "2".
    const RenderCase cases[] = {
        {"no rows", clitest::emptyResult(), ""},
        {"node with a label and a string property",
         Payload().begin({"Person"}, {}, {"name"})
             .byte(6).u32(1)
             .u32(5).u32(1).u32(0).u32(1).u32(0).u32(VO_STRING).str("Ann")
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(1).byte(8).u32(5)
             .byte(3).bytes(),
         rule(1) + " ID:5 LABELS:Person PROPS:{name:\"Ann\"}\t\n"},
        {"node with two labels and an int property",
         Payload().begin({"Person", "Actor"}, {}, {"age"})
             .byte(6).u32(1)
             .u32(7).u32(2).u32(0).u32(1).u32(1).u32(0).u32(VO_INT).str("30")
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(1).byte(8).u32(7)
             .byte(3).bytes(),
         rule(1) + " ID:7 LABELS:Person:Actor PROPS:{age:30}\t\n"},
        {"node without labels or properties, and a missing value",
         Payload().begin({}, {}, {})
             .byte(6).u32(1).u32(2).u32(0).u32(0)
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(2).byte(8).u32(2).byte(18)
             .byte(3).bytes(),
         rule(1) + " ID:2 LABELS PROPS:{}\t(nil)\t\n"},
        {"typed link sharing the key table with a node",
         Payload().begin({"P"}, {"KNOWS"}, {"since", "w"})
             .byte(6).u32(1).u32(1).u32(1).u32(0).u32(1).u32(0).u32(VO_INT).str("1999")
             .byte(7).u32(1)
             .u32(3).u32(1).u32(2).byte(17).u32(0)
             .u32(2).u32(0).u32(VO_INT).str("2001").u32(1).u32(VO_FLOAT).str("0.500000")
             .byte(20).u32(1).byte(19).u32(2).byte(9).u32(3).byte(8).u32(1)
             .byte(3).bytes(),
         rule(1) + " ID:3 HEAD:1 TAIL:2 TYPE:KNOWS PROPS:{since:2001,w:0.500000}\t"
                   " ID:1 LABELS:P PROPS:{since:1999}\t\n"},
        {"link without type",
         Payload().begin({}, {}, {})
             .byte(6).u32(0)
             .byte(7).u32(1).u32(3).u32(1).u32(2).byte(18).u32(0)
             .byte(20).u32(1).byte(19).u32(1).byte(9).u32(3)
             .byte(3).bytes(),
         rule(1) + " ID:3 HEAD:1 TAIL:2 PROPS:{}\t\n"},
        {"ids not among the decoded elements",
         Payload().begin({}, {}, {})
             .byte(6).u32(1).u32(1).u32(0).u32(0)
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(2).byte(8).u32(99).byte(9).u32(1)
             .byte(3).bytes(),
         rule(1) + "(nil)\t(nil)\t\n"},
        {"ids print as signed 32-bit numbers",
         Payload().begin({}, {}, {})
             .byte(6).u32(1).u32(0xFFFFFFFE).u32(0).u32(0)
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(1).byte(8).u32(0xFFFFFFFE)
             .byte(3).bytes(),
         rule(1) + " ID:-2 LABELS PROPS:{}\t\n"},
        {"first of two nodes with the same id",
         Payload().begin({"A", "B"}, {}, {})
             .byte(6).u32(2).u32(4).u32(1).u32(0).u32(0).u32(4).u32(1).u32(1).u32(0)
             .byte(7).u32(0)
             .byte(20).u32(1).byte(19).u32(1).byte(8).u32(4)
             .byte(3).bytes(),
         rule(1) + " ID:4 LABELS:A PROPS:{}\t\n"},
        {"scalar row values",
         rowOf(8, Payload().byte(1).str("x").byte(2).str("42").byte(2).str("-7")
                      .byte(3).str("2.5").byte(4).str("1").byte(4).str("0").byte(4).str("2")
                      .byte(1).u32(0xFFFFFFFF)),
         rule(1) + "\"x\"\t42\t-7\t2.500000\tTRUE\tFALSE\tFALSE\t(nil)\t\n"},
        {"array row values",
         rowOf(5, Payload().byte(5).u32(2).str("a").str("b")
                      .byte(6).u32(2).str("7").str("8")
                      .byte(7).u32(1).str("0.123457")
                      .byte(6).u32(0).byte(5).u32(1).str("")),
         rule(1) + "[\"a\",\"b\"]\t[7,8]\t[0.123457]\t[]\t[\"\"]\t\n"},
        {"string with a zero byte is shown whole",
         rowOf(1, Payload().byte(1).str(std::string("a\0b", 3))),
         rule(1) + "\"" + std::string("a\0b", 3) + "\"\t\n"},
        {"empty row and several rows",
         Payload().begin({}, {}, {})
             .byte(6).u32(0).byte(7).u32(0)
             .byte(20).u32(3)
             .byte(19).u32(0)
             .byte(19).u32(1).byte(2).str("1")
             .byte(19).u32(1).byte(18)
             .byte(3).bytes(),
         rule(1) + "\n" + rule(2) + "1\t\n" + rule(3) + "(nil)\t\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.payload);
        EXPECT_TRUE(d.ok) << d.messages;
        // A payload that decodes must not report anything either.
        EXPECT_EQ(d.messages, "");
        EXPECT_EQ(d.text, c.text);
    }
}

// Nodes 1, 2, 3 joined by links 10 (1 to 2) and 11 (2 to 3), and a path row
// with the given element ids.
std::string pathPayload(std::initializer_list<uint32_t> ids) {
    // The path value is tag 10, the number of elements and their ids, with nodes and links mixed
    // in path order. An id that matches no record, such as 7, can be passed to test the look-up.
    Payload p;
    p.begin({"N"}, {"R"}, {})
        .byte(6).u32(3);
    // Each node has one label, at position 0, and no properties.
    for (uint32_t id : {1u, 2u, 3u}) p.u32(id).u32(1).u32(0).u32(0);
    p.byte(7).u32(2)
        .u32(10).u32(1).u32(2).byte(17).u32(0).u32(0)
        .u32(11).u32(2).u32(3).byte(17).u32(0).u32(0)
        .byte(20).u32(1).byte(19).u32(1).byte(10).u32(static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) p.u32(id);
    return p.byte(3).bytes();
}

TEST_F(ResultDecodingTest, RendersPathsWithoutTheirEndNodes) {
    // Elements inside a path are printed without a separator; the tab comes once, after the whole
    // path.
    const std::string link10 = " ID:10 HEAD:1 TAIL:2 TYPE:R PROPS:{}";
    const std::string link11 = " ID:11 HEAD:2 TAIL:3 TYPE:R PROPS:{}";
    const std::string node2 = " ID:2 LABELS:N PROPS:{}";
    // The first and last ids are left out of the printed text: 1, 10, 2, 11, 3 shows 10, 2 and 11.
    // With one id or none nothing is left but the tab. A missing inner element prints "(nil)" and
    // the rest of the path still follows.
    const RenderCase cases[] = {
        {"two links", pathPayload({1, 10, 2, 11, 3}), rule(1) + link10 + node2 + link11 + "\t\n"},
        {"one link", pathPayload({1, 10, 2}), rule(1) + link10 + "\t\n"},
        {"no elements", pathPayload({}), rule(1) + "\t\n"},
        {"a single node", pathPayload({1}), rule(1) + "\t\n"},
        {"an inner element that is missing", pathPayload({1, 10, 7, 11, 3}),
         rule(1) + link10 + "(nil)" + link11 + "\t\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.payload);
        EXPECT_TRUE(d.ok) << d.messages;
        EXPECT_EQ(d.text, c.text);
    }
}

TEST_F(ResultDecodingTest, PropertiesOfEveryType) {
    // One node with eight properties, whose first number is the position in the key table. Array
    // values carry an element count before their elements. The last property is a string with a
    // length of all ones, which means absent: it prints "(nil)" without quotes, unlike an empty
    // string.
    std::string payload =
        Payload().begin({}, {}, {"s", "i", "f", "b", "sa", "ia", "fa", "n"})
            .byte(6).u32(1).u32(1).u32(0)
            .u32(8)
            .u32(0).u32(VO_STRING).str("t")
            .u32(1).u32(VO_INT).str("-3")
            .u32(2).u32(VO_FLOAT).str("2.5")
            .u32(3).u32(VO_BOOL).str("1")
            .u32(4).u32(VO_STRING_ARRY).u32(2).str("p").str("q")
            .u32(5).u32(VO_INT_ARRY).u32(3).str("1").str("2").str("3")
            .u32(6).u32(VO_FLOAT_ARRY).u32(2).str("1.5").str("-0.25")
            .u32(7).u32(VO_STRING).u32(0xFFFFFFFF)
            .byte(7).u32(0)
            .byte(20).u32(1).byte(19).u32(1).byte(8).u32(1)
            .byte(3).bytes();
    Decoded d = decode(payload);
    ASSERT_TRUE(d.ok) << d.messages;
    EXPECT_EQ(d.text, rule(1) +
                          " ID:1 LABELS PROPS:{s:\"t\",i:-3,f:2.500000,b:TRUE,sa:[\"p\",\"q\"],"
                          "ia:[1,2,3],fa:[1.500000,-0.250000],n:(nil)}\t\n");
}

TEST_F(ResultDecodingTest, DecodedRecordsReferToTheirDictionaries) {
    std::string payload =
        Payload().begin({"Person"}, {"KNOWS"}, {"name"})
            .byte(6).u32(1).u32(5).u32(1).u32(0).u32(1).u32(0).u32(VO_STRING).str("Ann")
            .byte(7).u32(1).u32(9).u32(5).u32(5).byte(17).u32(0).u32(0)
            .byte(20).u32(1).byte(19).u32(2).byte(8).u32(5).byte(9).u32(9)
            .byte(3).bytes();
    clitest::MemoryOut out;
    returnData *rd = deserializeReturnData(payload.data(), payload.size(), out.file());
    ASSERT_NE(rd, nullptr);
    // Stops here if the count is wrong, because the lines below read the first list entry without
    // checking for null.
    ASSERT_EQ(listLength(rd->g->nodes), 1u);
    auto *node = static_cast<cNode *>(listNodeValue(listFirst(rd->g->nodes)));
    auto *link = static_cast<cLink *>(listNodeValue(listFirst(rd->g->links)));
    // Labels, types and keys are the dictionary's own strings, not copies.
    EXPECT_EQ(listNodeValue(listFirst(node->labels)), listNodeValue(listFirst(rd->g->labels)));
    // These are pointer comparisons. Since a record and its table share one string, that string
    // must be freed through one of them and not both.
    EXPECT_EQ(link->type, listNodeValue(listFirst(rd->g->types)));
    auto *prop = static_cast<pkv *>(listNodeValue(listFirst(node->kvls)));
    EXPECT_EQ(prop->key, listNodeValue(listFirst(rd->g->keyNames)));
    // The link starts and ends at node 5, so both ends hold the same id.
    EXPECT_EQ(link->hnode, 5u);
    EXPECT_EQ(link->tnode, 5u);
    auto *row = static_cast<list *>(listNodeValue(listFirst(rd->l)));
    // The row value points at the very record in the node list, so the rows cannot be used once
    // that record is freed.
    EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(row)))->val, node);
    EXPECT_EQ(static_cast<pkv *>(listNodeValue(listLast(row)))->val, link);
    // One call releases rows, records and tables together; the fixture then checks the balance.
    returnDataFree(rd);
}

// --- malformed payloads ---------------------------------------------------------

const std::string kFail = "deserialize Return Data error.";

struct MalformedCase {
    const char *name;
    std::string payload;
    std::string messages;
};

// One node record in an otherwise valid payload with labels [L] and keys [k].
std::string withNode(const Payload &node) {
    // The record may be cut short, and the decoder then reads on into the bytes of the following
    // blocks. With two labels announced and one given, the second position is taken from tag 7 and
    // three zero bytes, a number outside the one-entry table in either byte order.
    return Payload().begin({"L"}, {}, {"k"})
        .byte(6).u32(1).raw(node.bytes())
        .byte(7).u32(0).byte(20).u32(0).byte(3).bytes();
}

// One link record in an otherwise valid payload with types [T] and keys [k].
std::string withLink(const Payload &link) {
    // The node block is empty, so head and tail ids refer to no record. The cases below fail
    // because of the link record itself.
    return Payload().begin({}, {"T"}, {"k"})
        .byte(6).u32(0).byte(7).u32(1).raw(link.bytes())
        .byte(20).u32(0).byte(3).bytes();
}

TEST_F(ResultDecodingTest, MalformedPayloadsFailWithTheirMessages) {
    const std::string nodeHead = Payload().u32(1).u32(0).bytes();  // id 1, no labels
    // Inner steps report first and outer ones add to it: a bad property type gives the pkvType
    // message, then the kvlist message, then the closing one. All ones is not accepted as a count
    // or an id, and a string with that length is refused in a table or as an int property. Node
    // references are valid in rows but not in property lists. The path count 0x40000000 would need
    // 4 bytes for each id, a size that wraps to 0 in 32 bits, so it must be caught without such a
    // product.
    const MalformedCase cases[] = {
        {"empty body", "", kFail},
        {"wrong start tag", Payload().byte(2).bytes(), kFail},
        {"label table cut short", Payload().byte(1).u32(2).str("A").bytes(),
         "loading string list error" + kFail},
        {"label table count of all ones", Payload().byte(1).u32(0xFFFFFFFF).bytes(),
         "loading string list error" + kFail},
        {"absent string in a table", Payload().byte(1).u32(1).u32(0xFFFFFFFF).bytes(),
         "loading string list error" + kFail},
        {"string longer than the payload", Payload().byte(1).u32(1).u32(1000).raw("ab").bytes(),
         "loading string list error" + kFail},
        {"type table missing", Payload().byte(1).u32(0).bytes(), "loading string list error" + kFail},
        {"node block tag wrong", Payload().begin({}, {}, {}).byte(7).bytes(), kFail},
        {"node count of all ones", Payload().begin({}, {}, {}).byte(6).u32(0xFFFFFFFF).bytes(), kFail},
        {"node count past the data", Payload().begin({}, {}, {}).byte(6).u32(3).bytes(), kFail},
        {"node id of all ones", withNode(Payload().u32(0xFFFFFFFF)), kFail},
        {"label position outside the table", withNode(Payload().u32(1).u32(1).u32(1)),
         "loading label error" + kFail},
        {"label count of all ones", withNode(Payload().u32(1).u32(0xFFFFFFFF)),
         "loading label error" + kFail},
        {"labels cut short", withNode(Payload().u32(1).u32(2).u32(0)), "loading label error" + kFail},
        {"key position outside the table",
         withNode(Payload().raw(nodeHead).u32(1).u32(1).u32(VO_INT).str("1")),
         "loading kvlist ERROR " + kFail},
        {"node value type in a property list",
         withNode(Payload().raw(nodeHead).u32(1).u32(0).u32(VO_NODE).u32(1)),
         "loading pkvType ERROR loading kvlist ERROR " + kFail},
        {"property type with the top bit set",
         withNode(Payload().raw(nodeHead).u32(1).u32(0).u32(0x80000001).str("1")),
         "loading pkvType ERROR loading kvlist ERROR " + kFail},
        {"absent text for an int property",
         withNode(Payload().raw(nodeHead).u32(1).u32(0).u32(VO_INT).u32(0xFFFFFFFF)),
         "loading kvlist ERROR " + kFail},
        {"array count past the data",
         withNode(Payload().raw(nodeHead).u32(1).u32(0).u32(VO_INT_ARRY).u32(0x7FFFFFFF).str("1")),
         "loading kvlist ERROR " + kFail},
        {"array element cut short",
         withNode(Payload().raw(nodeHead).u32(1).u32(0).u32(VO_STRING_ARRY).u32(2).str("a").u32(100)),
         "loading kvlist ERROR " + kFail},
        {"property count past the data", withNode(Payload().raw(nodeHead).u32(5)),
         "loading kvlist ERROR " + kFail},
        {"link type tag unknown", withLink(Payload().u32(1).u32(1).u32(1).byte(5).u32(0)), kFail},
        {"link type position outside the table",
         withLink(Payload().u32(1).u32(1).u32(1).byte(17).u32(1).u32(0)), kFail},
        {"link head id of all ones",
         withLink(Payload().u32(1).u32(0xFFFFFFFF).u32(1).byte(18).u32(0)), kFail},
        {"link properties broken",
         withLink(Payload().u32(1).u32(1).u32(1).byte(18).u32(1).u32(3)),
         "loading kvlist ERROR " + kFail},
        {"link block missing", Payload().begin({}, {}, {}).byte(6).u32(0).byte(20).bytes(), kFail},
        {"row block tag wrong",
         Payload().begin({}, {}, {}).byte(6).u32(0).byte(7).u32(0).byte(19).bytes(), kFail},
        {"row tag wrong",
         Payload().begin({}, {}, {}).byte(6).u32(0).byte(7).u32(0).byte(20).u32(1).byte(20).bytes(),
         kFail},
        {"row value type unknown", rowOf(1, Payload().byte(11)), "loading pkvType ERROR " + kFail},
        {"row value type zero", rowOf(1, Payload().byte(0)), "loading pkvType ERROR " + kFail},
        {"row with more values than present", rowOf(2, Payload().byte(18)), kFail},
        {"node id of all ones in a row", rowOf(1, Payload().byte(8).u32(0xFFFFFFFF)), kFail},
        {"path count past the data", rowOf(1, Payload().byte(10).u32(0x40000000).u32(1)), kFail},
        {"path id of all ones", rowOf(1, Payload().byte(10).u32(1).u32(0xFFFFFFFF)), kFail},
        {"int row value cut short", rowOf(1, Payload().byte(2).u32(4).raw("12")), kFail},
        {"end tag missing",
         Payload().begin({}, {}, {}).byte(6).u32(0).byte(7).u32(0).byte(20).u32(0).bytes(), kFail},
        {"end tag wrong",
         Payload().begin({}, {}, {}).byte(6).u32(0).byte(7).u32(0).byte(20).u32(0).byte(4).bytes(),
         kFail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.payload);
        EXPECT_FALSE(d.ok);
        // Compares the whole text, so an additional or missing inner message fails the case as
        // well.
        EXPECT_EQ(d.messages, c.messages);
    }
}

// A payload that uses every part of the encoding.
std::string richPayload() {
    // Node 1 has both labels, a string and a string array; node 2 has one label and a float array.
    // Link 7 joins them with a type and an int property. The first row holds node 1, link 7 and
    // the path 1, 7, 2; the second holds a missing value, an int array, a boolean and a string.
    // Counts must be kept in step with the records when something is added, or the tests that
    // start from this payload fail at once.
    return Payload().begin({"Person", "Actor"}, {"KNOWS"}, {"name", "tags", "w"})
        .byte(6).u32(2)
        .u32(1).u32(2).u32(0).u32(1)
        .u32(2).u32(0).u32(VO_STRING).str("Ann").u32(1).u32(VO_STRING_ARRY).u32(2).str("a").str("b")
        .u32(2).u32(1).u32(1).u32(1).u32(2).u32(VO_FLOAT_ARRY).u32(1).str("0.5")
        .byte(7).u32(1)
        .u32(7).u32(1).u32(2).byte(17).u32(0).u32(1).u32(2).u32(VO_INT).str("3")
        .byte(20).u32(2)
        .byte(19).u32(3).byte(8).u32(1).byte(9).u32(7).byte(10).u32(3).u32(1).u32(7).u32(2)
        .byte(19).u32(4).byte(18).byte(6).u32(2).str("4").str("5").byte(4).str("1").byte(1).str("z")
        .byte(3).bytes();
}

TEST_F(ResultDecodingTest, EveryTruncationOfAValidPayloadFailsCleanly) {
    const std::string full = richPayload();
    // Shows first that the full payload decodes, so that the failures below can be put down to the
    // cut.
    ASSERT_TRUE(decode(full).ok);
    // Goes through each shorter length, from the empty payload to the one that lacks just the end
    // tag. None of them can be valid, as the end tag is the last byte.
    for (size_t len = 0; len < full.size(); len++) {
        SCOPED_TRACE(len);
        Decoded d = decode(full.substr(0, len));
        EXPECT_FALSE(d.ok);
        // Which inner messages appear depends on where the cut falls, so only the ending is
        // compared. The size test comes first because the subtraction would wrap around for a
        // shorter text.
        EXPECT_TRUE(d.messages.size() >= kFail.size() &&
                    d.messages.compare(d.messages.size() - kFail.size(), kFail.size(), kFail) == 0)
            << d.messages;
    }
}

TEST_F(ResultDecodingTest, CorruptedPayloadsNeverCrash) {
    const std::string full = richPayload();
    // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937 rng(20240601);
    // Mostly bytes that serve as tags in the payload, such as 0x11 to 0x14 for 17 to 20, which
    // steer the decoder into other branches. 0x7F and 0xFF turn counts and lengths into very large
    // numbers.
    const uint8_t interesting[] = {0x00, 0x01, 0x03, 0x06, 0x07, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x7F, 0xFF};
    for (int round = 0; round < 3000; round++) {
        std::string bytes = full;
        // One to four bytes are replaced in a fresh copy. Positions may repeat and a byte may be
        // replaced by its own value, so a round can also leave the payload as it was.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; i++) {
            size_t at = rng() % bytes.size();
            // About half of the replacements come from the list above, the others are the low byte
            // of a random number.
            bytes[at] = static_cast<char>(rng() % 2 ? interesting[rng() % sizeof(interesting)] : rng());
        }
        // A changed letter inside a string still decodes, and decode then renders the rows too, so
        // the renderer also runs on altered data.
        Decoded d = decode(bytes);  // either result is fine; no crash, no leak
        if (!d.ok) EXPECT_NE(d.messages.find(kFail), std::string::npos);
    }
}

}  // namespace
