// The database file: exact bytes, save/load round trips, refusals, malformed
// and truncated files (read within bounds, ending in the error path), the
// exit of kvdLoad, and saves that must fail without touching the old file.
#include "persist/kvd.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "persist/serialize.h"
#include "temporal/codec.h"
#include "temporal/operations.h"
#include "persist_fixture.h"
#include "test_support.h"

using namespace persisttest;

namespace {

// The path is relative to the working directory. RefusedFilesAddNothing expects this same text
// inside a log message, so a change here needs a change there too.
constexpr const char *kFile = "../data/korve.kvd";

// Gives graphDbFree the void * signature that a list's free method needs.
void freeDbHook(void *db) { graphDbFree(static_cast<graphDb *>(db)); }

// A list of databases that releases them.
struct DbList {
    // As a member initializer this runs before the constructor body, so the list exists when the
    // free method is set on it.
    list *l = listCreate();
    DbList() { listSetFreeMethod(l, freeDbHook); }
    // Releasing the list frees the databases in it through freeDbHook. A database added by hand,
    // such as "present" in the append test, therefore belongs to the list and must not be freed
    // again.
    ~DbList() { listRelease(l); }
    // A copy would hold the same list pointer, and both destructors would release it.
    DbList(const DbList &) = delete;
    DbList &operator=(const DbList &) = delete;
    // Returns a borrowed pointer that is valid as long as this DbList. The index must lie within
    // the list, so tests check the load status or the size first.
    graphDb *at(long i) const { return static_cast<graphDb *>(listNodeValue(listIndex(l, i))); }
    unsigned long size() const { return listLength(l); }
};

// Turns one property value into text that can be compared with ==. The leading letter names the
// type, so the integer 5 ("i5") and the string "5" (an s and its dump) can't be mistaken for each
// other.
std::string valueText(const pkv *kv) {
    char buf[64];
    std::string out;
    switch (kv->type) {
        case VO_STRING: return "s" + dump(kv->value.str_val);
        case VO_INT: return "i" + std::to_string(kv->value.int_val);
        // %a writes the double in hexadecimal without rounding, so two values give the same text
        // only if no digit was lost. It also keeps -0.0 apart from 0.0 and lets NaN compare equal
        // to NaN, which == on doubles would not. A double needs about 24 characters this way, well
        // within buf.
        case VO_FLOAT: std::snprintf(buf, sizeof(buf), "f%a", kv->value.float_val); return buf;
        case VO_BOOL: return "b" + std::to_string(kv->value.bool_val);
        // Each element is followed by a comma, which keeps an empty array ("S[]") apart from an
        // array holding one empty string.
        case VO_STRING_ARRY:
            out = "S[";
            for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) out += dump(kv->value.str_arr.str_array[i]) + ",";
            return out + "]";
        case VO_INT_ARRY:
            out = "I[";
            for (uint32_t i = 0; i < kv->value.int_arr.array_len; i++)
                out += std::to_string(kv->value.int_arr.int_array[i]) + ",";
            return out + "]";
        case VO_FLOAT_ARRY:
            out = "F[";
            for (uint32_t i = 0; i < kv->value.float_arr.array_len; i++) {
                std::snprintf(buf, sizeof(buf), "%a,", kv->value.float_arr.float_array[i]);
                out += buf;
            }
            return out + "]";
        // A temporal value is compared by its stored bytes, not by a parsed date. An array of them
        // sits in the same field as one byte string, so only the letter, t or T, tells the two
        // kinds apart.
        case VO_TEMPORAL: return "t" + dump(kv->value.temporal_val);
        case VO_TEMPORAL_ARRY: return "T" + dump(kv->value.temporal_val);
        // Types without a text form, such as placeholders, show their number instead of failing.
        default: return "?" + std::to_string(kv->type);
    }
}

// Writes the properties in list order, so a changed order counts as a difference. A null list and
// an empty one both give "{}". An integer k of 5 and an array a holding 9 give "{k=i5 a=I[9,] }".
std::string propsText(list *kvls) {
    std::string out = "{";
    if (kvls)
        for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
            auto *kv = static_cast<pkv *>(listNodeValue(ln));
            out += std::string(kv->key) + "=" + valueText(kv) + " ";
        }
    return out + "}";
}

// Lists the dumped strings in order, since the position of a name in a dictionary is what records
// in the file refer to. A null list gives an empty text.
std::string namesText(list *l) {
    std::string out;
    if (l)
        for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) out += dump(static_cast<sds>(listNodeValue(ln))) + " ";
    return out;
}

// Everything a database holds, as comparable text: names, dictionaries,
// elements with exact values (floats in hex), chains, counters, indexes.
std::string describe(graphDb *db) {
    std::string out = "db " + dump(db->dbName) + " remarks " + (db->remarks ? dump(db->remarks) : "<none>") + "\n";
    out += "labels " + namesText(db->labels) + "\ntypes " + namesText(db->types) + "\nkeys " +
           namesText(db->keyNames) + "\n";
    // Nodes appear in list order with their degrees and the first link of their out chain. The
    // rest of the chains is left to chainsText, which the tests with several reader threads use as
    // well.
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        out += "n" + std::to_string(n->id) + " " + namesText(n->labels) + propsText(n->kvls) + " in" +
               std::to_string(n->indeg) + " out" + std::to_string(n->outdeg) + " first-out ";
        out += n->folink ? std::to_string(n->folink->id) : "-";
        out += "\n";
    }
    for (listNode *ln = listFirst(db->cl->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        // hnode is the end a link leaves from and tnode the end it arrives at. A null type is a
        // legal state, an untyped link, and is kept apart from a type with an empty name.
        out += "l" + std::to_string(l->id) + " " + std::to_string(l->hnode->id) + "->" + std::to_string(l->tnode->id) +
               " " + (l->type ? dump(l->type) : "<untyped>") + " " + propsText(l->kvls) + "\n";
    }
    // The counters are compared on their own because they can't be derived from the elements:
    // after deletions they stay above the highest id still in use.
    out += "maxnid " + std::to_string(db->maxnid) + " maxlid " + std::to_string(db->maxlid) + "\n";
    // One list per label with the ids of its nodes, in order. A loader that fills these lists in
    // another order than the original database shows up here.
    for (listNode *ln = listFirst(db->lmLists); ln; ln = listNextNode(ln)) {
        auto *lm = static_cast<lmList *>(listNodeValue(ln));
        out += "index " + std::string(lm->label) + ":";
        for (listNode *e = listFirst(lm->nlist); e; e = listNextNode(e))
            out += " " + std::to_string(static_cast<cNode *>(listNodeValue(e))->id);
        out += "\n";
    }
    out += "skip";
    // Entries of nlistSeg1 are themselves list nodes of the node list, so it takes two unwrappings
    // to reach the cNode: one for the entry and one for the list node it points to.
    for (listNode *ln = listFirst(db->nlistSeg1); ln; ln = listNextNode(ln))
        out += " " + std::to_string(static_cast<cNode *>(listNodeValue(static_cast<listNode *>(listNodeValue(ln))))->id);
    return out + "\n";
}

// Compares pointers, not text. An equal name stored in a second string counts as absent, which is
// what expectInterned depends on.
bool inList(list *l, const void *p) {
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
        if (listNodeValue(ln) == p) return true;
    return false;
}

// Every name a loaded element carries is its dictionary's own string.
void expectInterned(graphDb *db) {
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        for (listNode *lb = listFirst(n->labels); lb; lb = listNextNode(lb))
            EXPECT_TRUE(inList(db->labels, listNodeValue(lb)));
        for (listNode *kv = listFirst(n->kvls); kv; kv = listNextNode(kv))
            EXPECT_TRUE(inList(db->keyNames, static_cast<pkv *>(listNodeValue(kv))->key));
    }
    for (listNode *ln = listFirst(db->cl->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        // An untyped link has a null type and so nothing to look up in the dictionary.
        if (l->type) EXPECT_TRUE(inList(db->types, l->type));
        // A link may have no property list at all, so the walk starts from null in that case.
        for (listNode *kv = l->kvls ? listFirst(l->kvls) : nullptr; kv; kv = listNextNode(kv))
            EXPECT_TRUE(inList(db->keyNames, static_cast<pkv *>(listNodeValue(kv))->key));
    }
    // There is one label list for each label in the dictionary, even after a load.
    EXPECT_EQ(listLength(db->lmLists), listLength(db->labels));
}

// Saves the builders' databases, in order, into kFile.
void saveAll(std::initializer_list<graphDb *> dbs) {
    // This list gets no free method, so releasing it below leaves the databases to their builders.
    // A DbList here would free them a second time.
    list *l = listCreate();
    for (graphDb *db : dbs) listAddNodeTail(l, db);
    // ASSERT_EQ returns from the function it stands in and so needs one that returns void, which
    // is why saveAll has no result to give back.
    ASSERT_EQ(kvdSave(kFile, l), 0);
    listRelease(l);
}

// Loads len bytes from an exactly sized heap block, so that any read past
// the end is caught by the address sanitizer.
KvdLoadStatus loadExact(const std::string &content, size_t len, list *dbs, unsigned readers = 0) {
    // len may be smaller than content, which is how truncated files are made, but it must not be
    // larger, since that many bytes are copied. A len of 0 still gets a block of one byte.
    std::unique_ptr<char[]> block(new char[len ? len : 1]);
    std::memcpy(block.get(), content.data(), len);
    // The block is freed on return while the tests go on reading the databases, so anything the
    // loader keeps must be a copy and not a pointer into the buffer. The reader count is passed on
    // unchanged.
    return kvdLoadBuffer(block.get(), len, dbs, readers);
}

// Shared by the save and load tests. dir_ is declared before mem_, so the baseline is taken after
// the working directory is set up. Tests keep their builders and loaded lists in an inner block or
// a loop body, so that these are gone before expectBalanced runs; a database still alive at that
// point would count as a leak.
class KvdFile : public ::testing::Test {
protected:
    korvetest::ScopedWorkDir dir_;
    korvetest::MemoryBaseline mem_;
};

// Twelve bytes: seven of magic and five of version. 2.0.0 is the version of a file that has
// neither index definitions nor temporal values; the other versions are spelled out where they are
// needed.
Bytes header() { return Bytes().raw("KORVEDB2.0.0"); }

// The smallest complete file, and so the best place to read the layout of a record from.
TEST_F(KvdFile, OneEmptyDefaultDatabase) {
    {
        DbBuilder b("default");
        saveAll({b.db});
    }
    // Tag 2 opens the database, followed by its name and its remarks, which are an empty text when
    // absent. Then come three empty dictionaries (labels, link types, property keys), tag 6 with a
    // node count of 0, tag 7 with a link count of 0, the node and link id counters, and tag 3 to
    // end the file.
    Bytes expected = header().tag(2).text("default").text("").u32(0).u32(0).u32(0).tag(6).u32(0).tag(7).u32(0)
                         .u32(0).u32(0).tag(3);
    EXPECT_EQ(dump(korvetest::readFile(kFile)), dump(expected.str()));
    EXPECT_NE(logText().find("DB saved on disk"), std::string::npos);
    mem_.expectBalanced();
}

// Elements name their labels, types and keys by position in the dictionaries, so the exact bytes
// depend on the order in which the builder first meets each name.
TEST_F(KvdFile, RecordsUseDictionaryPositionsAndExactFloats) {
    {
        DbBuilder b("g");
        cNode *a = b.node({"A"});
        // "w" is used before "v", so the keys get positions 0 and 1 in that order and not
        // alphabetically. The link below reuses "v" and writes position 1 without adding an entry.
        cNode *c = b.node({"B"}, {f64("w", 0.1), f64("v", 0.1234567)});
        b.link(c, a, "T", {integer("v", 7)});
        b.link(a, a);
        b.db->remarks = sdsnew("note");
        saveAll({b.db});
    }
    // A node is its id, its label count and positions, then its property count with key position,
    // type and value. Node 1 reads: id 1, one label at position 1 ("B"), two properties of type 3
    // (float). A link is its id, head and tail, then tag 17 with a type position or tag 18 for no
    // type, then its properties. The first link runs from node 1 to node 0, the second from node 0
    // to itself.
    Bytes expected = header().tag(2).text("g").text("note").texts({"A", "B"}).texts({"T"}).texts({"w", "v"})
                         .tag(6).u32(2)
                         .u32(0).u32(1).u32(0).u32(0)
                         .u32(1).u32(1).u32(1).u32(2).u32(0).u32(3).text("0.1").u32(1).u32(3).text("0.1234567")
                         .tag(7).u32(2)
                         .u32(0).u32(1).u32(0).tag(17).u32(0).u32(1).u32(1).u32(2).text("7")
                         .u32(1).u32(0).u32(0).tag(18).u32(0)
                         .u32(2).u32(2).tag(3);
    EXPECT_EQ(dump(korvetest::readFile(kFile)), dump(expected.str()));
    mem_.expectBalanced();
}

// Integers are decimal texts of any width: one that fits 32 bits keeps the
// bytes it always had, a wider one loads back as the same integer.
TEST_F(KvdFile, IntegersOfAnyWidthAreTheirDecimalText) {
    // Above 2^53 a double can no longer hold every integer; 2^53 + 1 is the first one it misses. A
    // conversion through double anywhere on the way would turn 9007199254740993 into
    // 9007199254740992.
    const int64_t two53 = int64_t{1} << 53;
    {
        DbBuilder b("g");
        // The values sit on both sides of the 32-bit limits and on the 64-bit limits. The casts to
        // int64_t come before the addition and subtraction, which would otherwise overflow int.
        b.node({"A"}, {integer("a", INT32_MIN), integer("b", INT32_MAX), integer("c", int64_t{INT32_MAX} + 1),
                       integer("d", int64_t{INT32_MIN} - 1), integer("e", two53 + 1), integer("f", INT64_MAX),
                       integer("g", INT64_MIN), ints("h", {two53 + 1, INT64_MIN, 7})});
        saveAll({b.db});
    }
    // The integers have type 2 whatever their width, so a reader can't tell from the type whether
    // one fits 32 bits. The array has type 6, followed by its element count 3 and a text for each
    // element.
    Bytes expected = header().tag(2).text("g").text("").texts({"A"}).texts({})
                         .texts({"a", "b", "c", "d", "e", "f", "g", "h"})
                         .tag(6).u32(1)
                         .u32(0).u32(1).u32(0).u32(8)
                         .u32(0).u32(2).text("-2147483648").u32(1).u32(2).text("2147483647")
                         .u32(2).u32(2).text("2147483648").u32(3).u32(2).text("-2147483649")
                         .u32(4).u32(2).text("9007199254740993").u32(5).u32(2).text("9223372036854775807")
                         .u32(6).u32(2).text("-9223372036854775808")
                         .u32(7).u32(6).u32(3).text("9007199254740993").text("-9223372036854775808").text("7")
                         .tag(7).u32(0)
                         .u32(1).u32(0).tag(3);
    EXPECT_EQ(dump(korvetest::readFile(kFile)), dump(expected.str()));

    {
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        // Reads the values back from the single node in the order they were written, which is the
        // order of the expected list below.
        auto *n = static_cast<cNode *>(listNodeValue(listFirst(loaded.at(0)->cl->nlist)));
        std::vector<std::string> values;
        for (listNode *ln = listFirst(n->kvls); ln; ln = listNextNode(ln))
            values.push_back(valueText(static_cast<pkv *>(listNodeValue(ln))));
        EXPECT_EQ(values, (std::vector<std::string>{"i-2147483648", "i2147483647", "i2147483648", "i-2147483649",
                                                    "i9007199254740993", "i9223372036854775807",
                                                    "i-9223372036854775808",
                                                    "I[9007199254740993,-9223372036854775808,7,]"}));
    }
    mem_.expectBalanced();
}

// Compares the loaded databases with the originals while both are alive, through describe, so a
// value is checked against what the builder stored and not against a constant repeated here.
TEST_F(KvdFile, RoundTripKeepsEveryNameAndValue) {
    {
        DbBuilder main("main");
        // The remarks contain a two-byte UTF-8 character, which must pass through as plain bytes.
        main.db->remarks = sdsnew("remarks with \xc3\xa9 and spaces");
        // The "bin" value is four bytes with a zero byte in the middle and 0xFF at the end. String
        // values keep their full length, unlike names and remarks, which stop at the first zero
        // byte. The boolean built from 7 must come back as the builder stored it, and the empty
        // array "none" must stay an array with no elements.
        cNode *a = main.node({"Person", "Actor"},
                             {str("name", "Ann"), pkvCreateStr(sdsnew("bin"), sdsnewlen("a\0b\xff", 4)),
                              integer("min", INT_MIN), integer("max", INT_MAX), flag("ok", 1), flag("odd", 7),
                              strs("tags", {"x", "", "y z"}), ints("ids", {-1, 0, 2147483647}), ints("none", {})});
        // Floats that a decimal text loses easily: values needing 16 or 17 digits, negative zero,
        // the smallest subnormal, the largest finite double, both infinities and NaN.
        cNode *c = main.node({"Person"},
                             {f64("f1", 0.1234567), f64("f2", 1.0 / 3), f64("neg0", -0.0), f64("tiny", 4.9e-324),
                              f64("huge", DBL_MAX), f64("inf", INFINITY), f64("ninf", -INFINITY), f64("nan", NAN),
                              floats("fs", {0.1, -2.5e-17, 1e300})});
        // A node with no labels and no properties, which still takes part in links, one of them to
        // itself.
        cNode *bare = main.node();
        main.link(a, c, "KNOWS", {f64("since", 2001.0625), str("how", "work")});
        main.link(c, a, "KNOWS");
        main.link(bare, bare);
        main.link(c, bare, "OWNS", {ints("n", {3})});
        DbBuilder other("other");
        other.db->remarks = sdsnew("second");
        // Two databases in one file, so the loader must find the start of the second right after
        // the counters of the first.
        saveAll({main.db, other.db});

        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_EQ(describe(loaded.at(0)), describe(main.db));
        EXPECT_EQ(describe(loaded.at(1)), describe(other.db));
        expectInterned(loaded.at(0));
        // Interning continues from the loaded dictionaries.
        sds known = graphDbUniLabel(loaded.at(0), sdsnew("Actor"));
        // "Person" was used first, so "Actor" is at position 1. The comparison is between
        // pointers: the call must return the dictionary's own string. The new string passed to it
        // isn't freed here, so the call has to take it over for the balance check to hold.
        EXPECT_EQ(known, listNodeValue(listIndex(loaded.at(0)->labels, 1)));
    }
    mem_.expectBalanced();
}

// The format has no mark for a missing string value, so a null string is written like an empty one
// and can't be told apart after loading. Describing both databases would show a difference here,
// hence the direct checks.
TEST_F(KvdFile, AbsentStringValueLoadsAsEmpty) {
    {
        DbBuilder b;
        b.node({}, {str("s", nullptr)});
        saveAll({b.db});
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        auto *kv = static_cast<pkv *>(listNodeValue(listFirst(
            static_cast<cNode *>(listNodeValue(listFirst(loaded.at(0)->cl->nlist)))->kvls)));
        ASSERT_EQ(kv->type, VO_STRING);
        // The loaded value is a real string of length 0, not null, so code that reads a loaded
        // VO_STRING needs no null check.
        ASSERT_NE(kv->value.str_val, nullptr);
        EXPECT_EQ(sdslen(kv->value.str_val), 0u);
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, NamesEndAtTheirFirstNulByte) {
    {
        DbBuilder b;
        // The builder's name is freed before it is replaced, since the database releases only the
        // string it holds at the end.
        sdsfree(b.db->dbName);
        // Five bytes with a zero in the third place: the database is saved as "ab", and the
        // remarks "r\0s" as "r". The lengths are given because sdsnew would stop at the zero byte
        // by itself.
        b.db->dbName = sdsnewlen("ab\0cd", 5);
        b.db->remarks = sdsnewlen("r\0s", 3);
        saveAll({b.db});
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        EXPECT_EQ(dump(loaded.at(0)->dbName), dump(std::string_view("ab")));
        EXPECT_EQ(dump(loaded.at(0)->remarks), dump(std::string_view("r")));
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, GapsInIdsSurviveAndNewNodesContinue) {
    {
        DbBuilder b;
        std::vector<cNode *> n;
        // The ten nodes get ids 0 to 9 and the nine links below ids 0 to 8, which leaves the
        // counters at 10 and 9.
        for (int i = 0; i < 10; i++) n.push_back(b.node({"N"}, {integer("i", i)}));
        for (int i = 0; i < 9; i++) b.link(n[i], n[i + 1], "NEXT");
        // Deleting nodes 3, 4 and 7 takes their links along. Only links 0, 1, 5 and 8 remain, so
        // both id sequences have gaps.
        for (int i : {3, 4, 7}) ASSERT_EQ(clistDeleteNode(b.db, n[i], 1), 1);
        saveAll({b.db});

        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        graphDb *db = loaded.at(0);
        EXPECT_EQ(describe(db), describe(b.db));
        // The counters come from the file. Counting the loaded elements would give 7 nodes and 4
        // links, and new elements would then receive ids already in use.
        EXPECT_EQ(db->maxnid, 10u);
        EXPECT_EQ(db->maxlid, 9u);
        EXPECT_EQ(graphDbGetNodeById(db, 3), nullptr);
        ASSERT_NE(graphDbGetNodeById(db, 8), nullptr);
        // Looked up after the gaps: the node with id 8 is no longer the ninth in the list, so a
        // lookup by position alone would return the wrong one.
        EXPECT_EQ(graphDbGetNodeById(db, 8)->id, 8u);

        clist *c = clistCreate();
        // CLIST_ANY_ID leaves the choice of the id to the join, which takes it from the counter of
        // the database.
        cNode *fresh = cNodeCreate(nullptr, nullptr, CLIST_ANY_ID);
        clistAddNode(c, fresh);
        graphDbJoinClist(db, c);
        // Only the emptied list goes here. The node has moved to the database, so reading its id
        // on the next line is still valid.
        clistRelease(c);
        EXPECT_EQ(fresh->id, 10u);
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, RemarksAbsentEmptyOrSet) {
    // Empty remarks load as absent because both are written as an empty text. This is the reverse
    // of string values, where an absent one loads as empty.
    const struct {
        const char *remarks;
        const char *loaded;  // NULL: absent
    } cases[] = {{nullptr, nullptr}, {"", nullptr}, {"kept", "kept"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remarks ? c.remarks : "(absent)");
        DbBuilder b;
        if (c.remarks) b.db->remarks = sdsnew(c.remarks);
        saveAll({b.db});
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        if (c.loaded)
            EXPECT_STREQ(loaded.at(0)->remarks, c.loaded);
        else
            EXPECT_EQ(loaded.at(0)->remarks, nullptr);
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, LinksAcrossThousandsReconnectToTheirNodes) {
    {
        // More than two full steps of the skip list, whose entries are 1000 nodes apart.
        constexpr int kNodes = 2500;
        DbBuilder b;
        std::vector<cNode *> n;
        for (int i = 0; i < kNodes; i++) n.push_back(b.node({i % 2 ? "Odd" : "Even"}, {integer("i", i)}));
        for (int i = 0; i < kNodes; i++) {
            // 997 has no factor in common with 2500, so each node is the target of exactly one
            // "HOP" link, usually far from its source: node 0 links to node 1, and node 3 to 2992
            // % 2500 = 492. Ends written close together in the file thus lie far apart in the node
            // list.
            b.link(n[i], n[(i * 997 + 1) % kNodes], "HOP");
            // The second link of each round is untyped and pairs the list from both ends, which
            // gives 2 * 2500 links in total.
            b.link(n[kNodes - 1 - i], n[i]);
        }
        saveAll({b.db});

        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        graphDb *db = loaded.at(0);
        EXPECT_EQ(describe(db), describe(b.db));
        EXPECT_EQ(listLength(db->cl->llist), 2u * kNodes);
        EXPECT_EQ(listLength(db->nlistSeg1), 3u);  // ids 0, 1000, 2000
        // Ids just before, on and just after an entry of the skip list, then on its last entry,
        // and the very last node.
        for (uint64_t id : {999u, 1000u, 1001u, 2000u, 2499u}) {
            cNode *nd = graphDbGetNodeById(db, id);
            ASSERT_NE(nd, nullptr);
            EXPECT_EQ(nd->id, id);
        }
    }
    mem_.expectBalanced();
}

// The image of db as the record writers give it, one record after another:
// what a save must write however it spreads the encoding.
std::string sequentialImage(graphDb *db) {
    // The name tables map names to dictionary positions, which the record writers need, so they
    // are built before the first record. The result describes a database without remarks and
    // without index definitions, under the version 2.0.0 whatever its values; a caller with
    // temporal values must skip the first twelve bytes when comparing.
    nameTable labels, types, keys;
    nameTableInit(&labels, db->labels);
    nameTableInit(&types, db->types);
    nameTableInit(&keys, db->keyNames);
    sds s = sdsnew("KORVEDB2.0.0");
    serializeType(&s, SERZ_DB);
    serializeSds(&s, db->dbName);
    // The length 0 of the empty remarks. A database that has remarks would not match this image.
    serializeUint(&s, 0);
    serializeSringList(&s, db->labels);
    serializeSringList(&s, db->types);
    serializeSringList(&s, db->keyNames);
    serializeType(&s, SERZ_NODES);
    serializeUint(&s, listLength(db->cl->nlist));
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
        EXPECT_EQ(serializeCNode(&s, static_cast<cNode *>(listNodeValue(ln)), &labels, &keys, 0, FLOAT_TEXT_EXACT), 0);
    serializeType(&s, SERZ_LINKS);
    serializeUint(&s, listLength(db->cl->llist));
    for (listNode *ln = listFirst(db->cl->llist); ln; ln = listNextNode(ln))
        EXPECT_EQ(serializeCLink(&s, static_cast<cLink *>(listNodeValue(ln)), &types, &keys, 0, FLOAT_TEXT_EXACT), 0);
    serializeUint(&s, db->maxnid);
    serializeUint(&s, db->maxlid);
    serializeType(&s, SERZ_END);
    // The length is passed because the image is full of zero bytes from its 32-bit fields.
    std::string image(s, sdslen(s));
    sdsfree(s);
    nameTableRelease(&labels);
    nameTableRelease(&types);
    nameTableRelease(&keys);
    return image;
}

// Saves encode many records at once and write them in slices, one window
// of them while the next is encoded; far more records than one window holds
// (at most 12 encoders of 16,384) still come out in list order, byte for
// byte, for a few records as for many.
TEST_F(KvdFile, LargeImagesKeepTheRecordOrderByteForByte) {
    // A fixed seed, so that a failing size gives the same links on every run.
    std::mt19937 rng(19);
    // One window holds at most 12 * 16384 = 196608 records. The 450000 links therefore need at
    // least three windows, while the two small cases have fewer records than there may be
    // encoders.
    for (auto [nodes, links] : {std::pair{1, 1}, {7, 7}, {150000, 450000}}) {
        {
            DbBuilder b("big");
            std::vector<cNode *> n;
            for (int i = 0; i < nodes; i++)
                n.push_back(b.node({i % 3 ? "A" : "B"}, {integer("i", i), f64("w", i / 7.0)}));
            for (int i = 0; i < links; i++) b.link(n[rng() % n.size()], n[rng() % n.size()], i % 2 ? "T" : nullptr);
            saveAll({b.db});
            EXPECT_EQ(korvetest::readFile(kFile), sequentialImage(b.db)) << nodes << " nodes, " << links << " links";
        }
        // Checked after each size, so a leak is reported with the image that caused it.
        mem_.expectBalanced();
    }
}

TEST_F(KvdFile, LoadAppendsAfterTheDatabasesAlreadyThere) {
    {
        DbBuilder b("saved");
        saveAll({b.db});
        DbList dbs;
        // Handed to the list, which frees it together with the database loaded after it.
        listAddNodeTail(dbs.l, graphDbCreate(sdsnew("present")));
        // kvdLoad reports success as 0, whereas kvdLoadFile returns a KvdLoadStatus.
        ASSERT_EQ(kvdLoad(kFile, dbs.l), 0);
        ASSERT_EQ(dbs.size(), 2u);
        EXPECT_STREQ(dbs.at(0)->dbName, "present");
        EXPECT_STREQ(dbs.at(1)->dbName, "saved");
    }
    mem_.expectBalanced();
}

// These files are rejected before any record is read. In that case kvdLoad returns -1 and the
// process goes on, unlike a file with a damaged record, which ends it.
TEST_F(KvdFile, RefusedFilesAddNothing) {
    const struct {
        const char *name;
        const char *content;  // NULL: no file
        // The contents are cut to this length instead of relying on the terminating zero.
        // "KORVEDB1.0.0\x03" counts 13: twelve bytes of header and an end tag, so only the version
        // is wrong with it.
        size_t len;
        KvdLoadStatus status;
        const char *message;
    } cases[] = {
        {"missing file", nullptr, 0, KVD_LOAD_UNREADABLE, "Failed to get file info for ../data/korve.kvd"},
        {"empty file", "", 0, KVD_LOAD_BAD_SIGNATURE, "Wrong signature trying to load DB from file"},
        {"shorter than the magic", "KORV", 4, KVD_LOAD_BAD_SIGNATURE, "Wrong signature trying to load DB from file"},
        {"other magic", "KORVEDX2.0.0\x03", 13, KVD_LOAD_BAD_SIGNATURE, "Wrong signature trying to load DB from file"},
        {"version 1.0.0", "KORVEDB1.0.0\x03", 13, KVD_LOAD_BAD_VERSION, "Can't handle KVD format version 1.0.0"},
        {"version cut short", "KORVEDB2.0", 10, KVD_LOAD_BAD_VERSION, "Can't handle KVD format version 2.0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case. Without it a case that has no content would find
        // an old file instead of none.
        std::remove(kFile);
        if (c.content) korvetest::writeFile(kFile, std::string(c.content, c.len));
        DbList dbs;
        graphDb *present = graphDbCreate(sdsnew("present"));
        listAddNodeTail(dbs.l, present);

        clearLog();
        EXPECT_EQ(kvdLoadFile(kFile, dbs.l), c.status);
        EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
        EXPECT_EQ(kvdLoad(kFile, dbs.l), -1);
        // After two refused loads the list still holds the one database it started with, and it is
        // the same object, not a replacement.
        ASSERT_EQ(dbs.size(), 1u);
        EXPECT_EQ(dbs.at(0), present);
    }
    mem_.expectBalanced();
}

// A small database file of one record whose fields can be varied one by one.
struct TinyFile {
    // The defaults form a valid file: node 0 has the label "L", the integer k with the text "5"
    // and the array a holding 9, and a link of type "T" runs from node 0 to itself. A test changes
    // one field and leaves the rest, so a failure comes from that field.
    uint32_t labelPos = 0, keyPos = 0, propType = VO_INT, linkHead = 0, maxnid = 1;
    uint32_t labelCount = 1, nodeCount = 1, arrayCount = 1;
    int recordTag = SERZ_DB, nodesTag = SERZ_NODES, linkTypeTag = SERZ_LINK_TYPE;
    uint32_t typePos = 0;
    bool endTag = true;
    const char *valueText = "5";

    std::string bytes() const {
        Bytes b = header().tag(recordTag).text("db").text("");
        // labelCount is written ahead of exactly one label. With a larger count, the reader takes
        // the bytes after "L" for more labels and ends up beyond the data.
        b.u32(labelCount).text("L").texts({"T"}).texts({"k", "a"});
        b.tag(nodesTag).u32(nodeCount);
        // Node id 0, one label, its position, and two properties.
        b.u32(0).u32(1).u32(labelPos).u32(2);
        b.u32(keyPos).u32(propType).text(valueText);
        b.u32(1).u32(VO_INT_ARRY).u32(arrayCount).text("9");
        // One link with id 0, then its head and tail. Only the head can be varied; the tail stays
        // at node 0.
        b.tag(SERZ_LINKS).u32(1).u32(0).u32(linkHead).u32(0).tag(linkTypeTag);
        // A type position follows only the tag of a typed link. With another tag the field is left
        // out, as it would be in a file of that form.
        if (linkTypeTag == SERZ_LINK_TYPE) b.u32(typePos);
        // The first value is the property count of the link. The two id counters of the database
        // follow.
        b.u32(0).u32(maxnid).u32(1);
        if (endTag) b.tag(SERZ_END);
        return b.str();
    }
};

// This writer's numbers are plain decimal texts, but a file may hold any
// text there: it reads as strtoll (64 bits, saturating) and strtod read it.
TEST_F(KvdFile, NumberTextsReadAsTheStandardParsersReadThem) {
    // Each text is placed as the value of the property k and read back through valueText. The
    // cases cover signs, leading blanks, trailing letters ("12abc" gives 12), no digits at all
    // (0), saturation (twenty nines give INT64_MAX) and, for floats, overflow to infinity,
    // underflow to zero and hexadecimal input.
    const struct {
        uint32_t type;
        const char *text, *value;
    } cases[] = {
        {VO_INT, "-17", "i-17"},
        {VO_INT, "+5", "i5"},
        {VO_INT, " 7", "i7"},
        {VO_INT, "12abc", "i12"},
        {VO_INT, "abc", "i0"},
        {VO_INT, "", "i0"},
        {VO_INT, "2147483648", "i2147483648"},
        {VO_INT, "-9223372036854775808", "i-9223372036854775808"},
        {VO_INT, "99999999999999999999", "i9223372036854775807"},
        {VO_INT, "-99999999999999999999", "i-9223372036854775808"},
        {VO_BOOL, "1", "b1"},
        {VO_FLOAT, "0.1", "f0x1.999999999999ap-4"},
        {VO_FLOAT, "1e400", "finf"},
        {VO_FLOAT, "-inf", "f-inf"},
        {VO_FLOAT, "1e-400", "f0x0p+0"},
        {VO_FLOAT, "4.9e-324", "f0x0.0000000000001p-1022"},
        {VO_FLOAT, "0x1p3", "f0x1p+3"},
        {VO_FLOAT, " 2.5", "f0x1.4p+1"},
        {VO_FLOAT, "2.5x", "f0x1.4p+1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TinyFile f;
        f.propType = c.type;
        f.valueText = c.text;
        std::string content = f.bytes();
        DbList dbs;
        ASSERT_EQ(loadExact(content, content.size(), dbs.l), KVD_LOAD_OK);
        // The property under test is the first one of the only node; the array after it stays
        // valid, so a misread length would also make the load fail.
        auto *n = static_cast<cNode *>(listNodeValue(listFirst(dbs.at(0)->cl->nlist)));
        EXPECT_EQ(valueText(static_cast<pkv *>(listNodeValue(listFirst(n->kvls)))), c.value);
    }
    mem_.expectBalanced();
}

// Varies one field at a time and checks both the status and the trail of messages, in which the
// failing inner reader reports before the reader of the whole database.
TEST_F(KvdFile, MalformedFieldsEndInTheErrorPathWithTheirMessages) {
    // A position must be less than the size of its dictionary: with one label only 0 is valid, and
    // with the keys "k" and "a" only 0 and 1. SERZ_NONE, 0xFFFFFFFF, fails in every count, type or
    // counter tried here, so a file can't use it as an ordinary number.
    const struct {
        const char *name;
        std::function<void(TinyFile &)> change;
        std::vector<const char *> messages;  // in order
    } cases[] = {
        {"label position outside the dictionary", [](TinyFile &f) { f.labelPos = 1; },
         {"loading label error", "loading db error."}},
        {"key position outside the dictionary", [](TinyFile &f) { f.keyPos = 2; },
         {"loading kvlist ERROR ", "loading db error."}},
        {"property type 9", [](TinyFile &f) { f.propType = 9; },
         {"failed to create pkv for type: 9", "loading kvlist ERROR ", "loading db error."}},
        {"property type 0", [](TinyFile &f) { f.propType = 0; },
         {"failed to create pkv for type: 0", "loading kvlist ERROR "}},
        {"property type 0xFFFFFFFF", [](TinyFile &f) { f.propType = SERZ_NONE; },
         {"loading kvlist ERROR ", "loading db error."}},
        {"array count beyond the file", [](TinyFile &f) { f.arrayCount = 1000; },
         {"loading kvlist ERROR ", "loading db error."}},
        {"dictionary count 0xFFFFFFFF", [](TinyFile &f) { f.labelCount = SERZ_NONE; },
         {"loading string list error", "loading db error."}},
        {"dictionary count beyond the file", [](TinyFile &f) { f.labelCount = 0x7FFFFFFF; },
         {"loading string list error", "loading db error."}},
        {"node count 0xFFFFFFFF", [](TinyFile &f) { f.nodeCount = SERZ_NONE; }, {"loading db error."}},
        {"node count beyond the file", [](TinyFile &f) { f.nodeCount = 2; }, {"loading db error."}},
        {"node block tag missing", [](TinyFile &f) { f.nodesTag = 5; }, {"loading db error."}},
        {"link type tag neither 17 nor 18", [](TinyFile &f) { f.linkTypeTag = 16; }, {"loading db error."}},
        {"link type position outside the dictionary", [](TinyFile &f) { f.typePos = 1; }, {"loading db error."}},
        {"counter 0xFFFFFFFF", [](TinyFile &f) { f.maxnid = SERZ_NONE; }, {"loading db error."}},
        {"record tag other than 2", [](TinyFile &f) { f.recordTag = 4; }, {"loading db type error."}},
        {"no end tag", [](TinyFile &f) { f.endTag = false; }, {"loading db type error."}},
    };
    {
        // The unchanged file has to load first. Otherwise the cases below could fail because of
        // the template and not because of the changed field.
        DbList dbs;
        // Both temporary strings live until the end of the full expression, and bytes() gives the
        // same result each time, so the pointer and the size agree.
        ASSERT_EQ(kvdLoadBuffer(TinyFile().bytes().data(), TinyFile().bytes().size(), dbs.l), KVD_LOAD_OK);
        ASSERT_EQ(dbs.size(), 1u);
        EXPECT_EQ(listLength(dbs.at(0)->cl->llist), 1u);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TinyFile f;
        c.change(f);
        std::string content = f.bytes();
        clearLog();
        DbList dbs;
        EXPECT_EQ(loadExact(content, content.size(), dbs.l), KVD_LOAD_CORRUPT);
        // A database that fails halfway must not reach the list, and the balance check below shows
        // that its parts were released.
        EXPECT_EQ(dbs.size(), 0u);
        std::string log = logText();
        size_t at = 0;
        for (const char *m : c.messages) {
            // Each search starts where the previous message was found, so a message logged too
            // early counts as missing.
            size_t found = log.find(m, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << m << "\n" << log;
            if (found != std::string::npos) at = found;
        }
    }
    mem_.expectBalanced();
}

// Index definitions: a block at the end of the record, in a 2.1.0 file;
// without indexes the file is the 2.0.0 one it always was.
TEST_F(KvdFile, IndexDefinitionsRoundTripInTheirOwnVersion) {
    {
        // Only the first of the two "P" nodes has the key "k", which is why the loaded index holds
        // one entry further down.
        DbBuilder g("g");
        g.node({"P"}, {integer("k", 3)});
        g.node({"P"});
        DbBuilder other("o");
        ASSERT_TRUE(graphDbCreateIndex(g.db, "P", "k"));
        ASSERT_TRUE(graphDbCreateIndex(g.db, "Later", "x"));  // a label the database does not hold yet
        saveAll({g.db, other.db});
        // The definition for "Later" and "x" adds nothing to the dictionaries of the record, which
        // hold just "P" and "k". That is why the index block below writes its names as texts and
        // not as positions.
        Bytes record = Bytes().tag(2).text("g").text("").texts({"P"}).texts({}).texts({"k"}).tag(6).u32(2)
                           .u32(0).u32(1).u32(0).u32(1).u32(0).u32(2).text("3")
                           .u32(1).u32(1).u32(0).u32(0)
                           .tag(7).u32(0).u32(2).u32(0);
        Bytes empty = Bytes().tag(2).text("o").text("").u32(0).u32(0).u32(0).tag(6).u32(0).tag(7).u32(0).u32(0).u32(0);
        // The block stands after the counters of its database: a tag, the number of definitions,
        // then a label and a key for each. The second database has no block. The version belongs
        // to the file, so one database with an index is enough to raise it.
        std::string withIndexes = Bytes().raw("KORVEDB2.1.0").raw(record.str())
                                      .tag(SERZ_INDEXES).u32(2).text("P").text("k").text("Later").text("x")
                                      .raw(empty.str()).tag(3).str();
        EXPECT_EQ(dump(korvetest::readFile(kFile)), dump(withIndexes));

        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        ASSERT_EQ(loaded.size(), 2u);
        graphDb *back = loaded.at(0);
        ASSERT_NE(back->propIndexes, nullptr);
        ASSERT_EQ(listLength(back->propIndexes), 2u);
        auto *first = static_cast<const PropIndex *>(listNodeValue(listFirst(back->propIndexes)));
        EXPECT_STREQ(propIndexLabel(first), "P");
        EXPECT_STREQ(propIndexKey(first), "k");
        EXPECT_EQ(propIndexSize(first), 1u);  // filled from the loaded nodes
        EXPECT_NE(graphDbFindIndex(back, "Later", "x"), nullptr);
        // A database without definitions keeps a null list, not an empty one.
        EXPECT_EQ(loaded.at(1)->propIndexes, nullptr);

        // Dropping every index gives the old format back, byte for byte.
        ASSERT_TRUE(graphDbDropIndex(g.db, "P", "k"));
        ASSERT_TRUE(graphDbDropIndex(g.db, "Later", "x"));
        saveAll({g.db, other.db});
        EXPECT_EQ(dump(korvetest::readFile(kFile)), dump(Bytes().raw("KORVEDB2.0.0").raw(record.str())
                                                                .raw(empty.str()).tag(3).str()));
    }
    mem_.expectBalanced();
}

// Gets the bytes from the codec itself, so the expected files below check where and with which
// type and length a value is stored and don't repeat the codec's own layout.
std::string temporalBytes(korve::temporal::Type type, const char *text) {
    std::string out;
    korve::temporal::encode(korve::temporal::parse(type, text), out);
    return out;
}

// Passes the length along with the bytes, since encoded values may contain zero bytes. The element
// that receives the property owns it.
pkv *temporal(const char *key, korve::temporal::Type type, const char *text) {
    std::string bytes = temporalBytes(type, text);
    return pkvCreateTemporal(sdsnew(key), sdsnewlen(bytes.data(), bytes.size()));
}

// A temporal property (type 15, its codec bytes as a text) moves the file to
// 2.2.0, which may carry index blocks as 2.1.0 does; a file without one keeps
// its old version.
TEST_F(KvdFile, TemporalPropertiesRoundTripInTheirOwnVersion) {
    using korve::temporal::Type;
    {
        DbBuilder g("g");
        // Both values are edge cases: 02:30 on that day falls into the hour Berlin skips when its
        // clocks go forward, and the date has a nine-digit year. Neither may be changed by saving
        // and loading.
        cNode *a = g.node({"E"}, {temporal("at", Type::DateTime, "2024-03-31T02:30+02:00[Europe/Berlin]"),
                                  temporal("on", Type::Date, "+999999999-12-31")});
        // An array is just its encoded values one after another, with no count and no separators,
        // so each value has to show by itself where it ends.
        std::string days = temporalBytes(Type::Date, "2024-01-31") + temporalBytes(Type::Date, "2024-02-29");
        g.link(a, a, "T", {temporal("d", Type::Duration, "-P1Y2DT0.000000001S"),
                           pkvCreateTemporalArray(sdsnew("days"), sdsnewlen(days.data(), days.size()))});
        saveAll({g.db});
        std::string content = korvetest::readFile(kFile);
        // A single value has type 15 and an array type 16. Both are written as one text, so the
        // array has no element count in the file, unlike arrays of integers.
        Bytes expected = Bytes().raw("KORVEDB2.2.0").tag(2).text("g").text("").texts({"E"}).texts({"T"})
                             .texts({"at", "on", "d", "days"}).tag(6).u32(1)
                             .u32(0).u32(1).u32(0).u32(2)
                             .u32(0).u32(15).text(temporalBytes(Type::DateTime, "2024-03-31T02:30+02:00[Europe/Berlin]"))
                             .u32(1).u32(15).text(temporalBytes(Type::Date, "+999999999-12-31"))
                             .tag(7).u32(1).u32(0).u32(0).u32(0).tag(17).u32(0).u32(2)
                             .u32(2).u32(15).text(temporalBytes(Type::Duration, "-P1Y2DT0.000000001S"))
                             .u32(3).u32(16).text(days)
                             .u32(1).u32(1).tag(3);
        EXPECT_EQ(dump(content), dump(expected.str()));

        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(describe(loaded.at(0)), describe(g.db));

        // With an index too the version stays 2.2.0 and the block follows.
        ASSERT_TRUE(graphDbCreateIndex(g.db, "E", "at"));
        saveAll({g.db});
        content = korvetest::readFile(kFile);
        EXPECT_EQ(content.substr(0, 12), "KORVEDB2.2.0");
        DbList indexed;
        ASSERT_EQ(kvdLoadFile(kFile, indexed.l), KVD_LOAD_OK);
        ASSERT_EQ(indexed.size(), 1u);
        EXPECT_EQ(propIndexSize(static_cast<const PropIndex *>(listNodeValue(listFirst(indexed.at(0)->propIndexes)))),
                  1u);

        // Removing the temporal values gives the older version back.
        for (listNode *ln = listFirst(g.db->cl->nlist); ln; ln = listNextNode(ln)) {
            // Empties the property lists but leaves the key names in the dictionary. The version
            // must follow from the values in the elements and not from the names that remain.
            auto *n = static_cast<cNode *>(listNodeValue(ln));
            while (listLength(n->kvls)) listDelNode(n->kvls, listFirst(n->kvls));
        }
        auto *lk = static_cast<cLink *>(listNodeValue(listFirst(g.db->cl->llist)));
        while (listLength(lk->kvls)) listDelNode(lk->kvls, listFirst(lk->kvls));
        saveAll({g.db});
        // Not 2.0.0, because the index definition created above is still there.
        EXPECT_EQ(korvetest::readFile(kFile).substr(0, 12), "KORVEDB2.1.0");
    }
    mem_.expectBalanced();
}


// The version follows from a temporal value wherever it is: in the last
// link of a save of several windows (the rest of the file as the record
// writers give it), or only in the second database of the file.
TEST_F(KvdFile, ATemporalValueAnywhereGivesTheTemporalVersion) {
    using korve::temporal::Type;
    {
        // The 250001 links exceed one window of at most 196608 records, and the temporal value is
        // in the last of them. The version stands ahead of all records, so a save that decides it
        // from the first window would write the wrong one.
        DbBuilder b("big");
        std::vector<cNode *> n;
        for (int i = 0; i < 5000; i++) n.push_back(b.node({"A"}, {integer("i", i)}));
        for (int i = 0; i < 250000; i++) b.link(n[i % n.size()], n[(i * 7) % n.size()], "T");
        b.link(n[0], n[1], "T", {temporal("at", Type::Date, "2024-02-29")});
        saveAll({b.db});
        std::string content = korvetest::readFile(kFile);
        EXPECT_EQ(content.substr(0, 12), "KORVEDB2.2.0");
        // The first twelve bytes are skipped because sequentialImage writes 2.0.0. Comparing
        // inside EXPECT_TRUE keeps a failure from printing two images of several megabytes.
        EXPECT_TRUE(content.substr(12) == sequentialImage(b.db).substr(12));
    }
    {
        // The first database alone would give 2.0.0. The value in the second must change the
        // header that both share.
        DbBuilder plain("plain"), late("late");
        plain.node({"A"}, {integer("i", 1)});
        late.node({}, {temporal("on", Type::Date, "2024-01-31")});
        saveAll({plain.db, late.db});
        std::string content = korvetest::readFile(kFile);
        EXPECT_EQ(content.substr(0, 12), "KORVEDB2.2.0");
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_EQ(describe(loaded.at(1)), describe(late.db));
    }
    mem_.expectBalanced();
}
TEST_F(KvdFile, MalformedTemporalValuesAreRefused) {
    using korve::temporal::Type;
    // Builds a file with one node, id 0, that has no labels and a single property "k" with the
    // given bytes and type, so the value is the only part that differs between cases.
    auto file = [](const std::string &value, uint32_t type = VO_TEMPORAL) {
        return Bytes().raw("KORVEDB2.2.0").tag(2).text("db").text("").texts({}).texts({}).texts({"k"}).tag(6).u32(1)
            .u32(0).u32(0).u32(1).u32(0).u32(type).text(value).tag(7).u32(0).u32(0).u32(0).tag(3).str();
    };
    std::string date = temporalBytes(Type::Date, "2024-01-31");
    std::string zoned = temporalBytes(Type::DateTime, "2024-01-31T12:00[Europe/Paris]");
    std::string unknownZone = zoned;
    // The replacement has the same length, so any length stored in the encoded value stays right
    // and only the name of the zone is wrong.
    unknownZone.replace(unknownZone.find("Europe/Paris"), 12, "Europe/Parix");
    std::string localTime = temporalBytes(Type::LocalTime, "12:00");
    const struct {
        const char *name;
        std::string value;
        KvdLoadStatus status;
        // Cases that give no type are single values. This is what separates the two uses of date +
        // date: as one value the second date is left over, as an array it is the second element.
        uint32_t type = VO_TEMPORAL;
    } cases[] = {
        {"a date", date, KVD_LOAD_OK},
        {"two values as one", date + date, KVD_LOAD_CORRUPT},
        {"an array of dates", date + date, KVD_LOAD_OK, VO_TEMPORAL_ARRY},
        {"an array mixing types", date + localTime, KVD_LOAD_CORRUPT, VO_TEMPORAL_ARRY},
        {"an empty array", "", KVD_LOAD_CORRUPT, VO_TEMPORAL_ARRY},
        {"cut short", date.substr(0, date.size() - 1), KVD_LOAD_CORRUPT},
        {"a byte left over", date + '\x01', KVD_LOAD_CORRUPT},
        {"no bytes", "", KVD_LOAD_CORRUPT},
        {"an unknown type byte", std::string("\x7f") + date.substr(1), KVD_LOAD_CORRUPT},
        {"a zone this machine lacks", unknownZone, KVD_LOAD_CORRUPT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = file(c.value, c.type);
        DbList dbs;
        EXPECT_EQ(loadExact(content, content.size(), dbs.l), c.status);
        EXPECT_EQ(dbs.size(), c.status == KVD_LOAD_OK ? 1u : 0u);
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, MalformedIndexBlocksAreRefused) {
    // The callback adds its bytes between the counters and the end tag, the place where an index
    // block belongs.
    auto file = [](const char *version, std::function<void(Bytes &)> block) {
        Bytes b = Bytes().raw("KORVEDB").raw(version).tag(2).text("db").text("").u32(0).u32(0).u32(0)
                      .tag(6).u32(0).tag(7).u32(0).u32(0).u32(0);
        block(b);
        return b.tag(3).str();
    };
    // The block is optional from 2.1.0 on. In a 2.0.0 file its tag is read as the start of the
    // next record, which explains the "db type" message there. In the case without a key, a text
    // of 7 bytes is announced while only the end tag is left. A null message means that the log is
    // not checked.
    const struct {
        const char *name;
        std::string content;
        KvdLoadStatus status;
        const char *message;
    } cases[] = {
        {"one definition", file("2.1.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(1).text("L").text("k"); }),
         KVD_LOAD_OK, nullptr},
        {"no block in a 2.1.0 file", file("2.1.0", [](Bytes &) {}), KVD_LOAD_OK, nullptr},
        {"a definition given twice",
         file("2.1.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(2).text("L").text("k").text("L").text("k"); }),
         KVD_LOAD_CORRUPT, "loading index error"},
        {"count beyond the file", file("2.1.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(9).text("L").text("k"); }),
         KVD_LOAD_CORRUPT, "loading db error."},
        {"key missing", file("2.1.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(1).text("L").u32(7); }),
         KVD_LOAD_CORRUPT, "loading index error"},
        {"a block in a 2.0.0 file", file("2.0.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(1).text("L").text("k"); }),
         KVD_LOAD_CORRUPT, "loading db type error."},
        {"an index block in a 2.2.0 file", file("2.2.0", [](Bytes &b) { b.tag(SERZ_INDEXES).u32(1).text("L").text("k"); }),
         KVD_LOAD_OK, nullptr},
        {"another version", file("2.3.0", [](Bytes &) {}), KVD_LOAD_BAD_VERSION, "Can't handle KVD format version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        DbList dbs;
        EXPECT_EQ(loadExact(c.content, c.content.size(), dbs.l), c.status);
        EXPECT_EQ(dbs.size(), c.status == KVD_LOAD_OK ? 1u : 0u);
        if (c.message) EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, LinkToAMissingNodeIsDropped) {
    {
        TinyFile f;
        // The file's only node has id 0, so the link starts at a node that doesn't exist. The load
        // still succeeds and leaves out just this link.
        f.linkHead = 7;
        std::string content = f.bytes();
        DbList dbs;
        ASSERT_EQ(loadExact(content, content.size(), dbs.l), KVD_LOAD_OK);
        EXPECT_EQ(listLength(dbs.at(0)->cl->llist), 0u);
        EXPECT_EQ(static_cast<cNode *>(listNodeValue(listFirst(dbs.at(0)->cl->nlist)))->outdeg, 0u);
        // The counter keeps the value from the file even though no link was kept, so the id of the
        // dropped link isn't given out again.
        EXPECT_EQ(dbs.at(0)->maxlid, 1u);
    }
    mem_.expectBalanced();
}

// A valid file with two databases, every kind of field, and more links
// than the loader connects in one batch.
std::string smallValidFile() {
    DbBuilder a("a");
    a.db->remarks = sdsnew("r");
    cNode *x = a.node({"L", "M"}, {str("s", "v"), f64("f", 0.25), strs("ss", {"p"}), floats("fs", {1.5})});
    cNode *y = a.node({"M"}, {ints("is", {1, 2}), flag("b", 0)});
    a.link(x, y, "T", {integer("i", -3)});
    a.link(y, x);
    DbBuilder b("b");
    cNode *p = b.node();
    cNode *q = b.node();
    // The two conditions mix directions and self-loops: the first four links run q to p, p to q, q
    // to q and p to p. All are untyped and have one property.
    for (int i = 0; i < 40; i++) b.link(i % 2 ? p : q, i % 3 ? q : p, nullptr, {integer("n", i)});
    // Replaces whatever kFile held. The builders end with this function, so callers work only with
    // the returned bytes.
    saveAll({a.db, b.db});
    return korvetest::readFile(kFile);
}

TEST_F(KvdFile, EveryTruncationFailsWithinBounds) {
    {
        std::string content = smallValidFile();
        ASSERT_GT(content.size(), 100u);
        // Silences the log for this block, since nearly every round of the loop makes the loader
        // report an error.
        QuietLog quiet;
        // Tries every proper prefix, including one that lacks nothing but the end tag.
        for (size_t cut = 0; cut < content.size(); cut++) {
            SCOPED_TRACE(cut);
            DbList dbs;
            // Up to 6 bytes the magic is incomplete, from 7 to 11 the version is, and from 12 on
            // the header is fine and the records break off. A cut right after a complete record is
            // corrupt too, because the end tag is required.
            KvdLoadStatus expected = cut < KVD_MAGIC_LEN                     ? KVD_LOAD_BAD_SIGNATURE
                                     : cut < KVD_MAGIC_LEN + KVD_VERSION_LEN ? KVD_LOAD_BAD_VERSION
                                                                             : KVD_LOAD_CORRUPT;
            ASSERT_EQ(loadExact(content, cut, dbs.l), expected);
            ASSERT_EQ(dbs.size(), 0u);
        }
        // The uncut content must load, or the failures above would prove nothing about the cuts.
        DbList dbs;
        EXPECT_EQ(loadExact(content, content.size(), dbs.l), KVD_LOAD_OK);
        EXPECT_EQ(dbs.size(), 2u);
    }
    mem_.expectBalanced();
}

TEST_F(KvdFile, RandomCorruptionNeverReadsOutside) {
    {
        const std::string valid = smallValidFile();
        // The fixed seed makes a failing round repeatable; its number is in the trace.
        std::mt19937 rng(20240611);
        // Damage starts after the header. Signature and version errors are therefore ruled out,
        // and the only statuses allowed below are success and corruption.
        std::uniform_int_distribution<size_t> position(KVD_MAGIC_LEN + KVD_VERSION_LEN, valid.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255), edits(1, 4), kind(0, 3);
        int loadedAnyway = 0;
        QuietLog quiet;
        for (int round = 0; round < 4000; round++) {
            std::string content = valid;
            for (int e = edits(rng); e > 0; e--) {
                size_t at = position(rng);
                switch (kind(rng)) {
                    case 0: content[at] = static_cast<char>(byte(rng)); break;
                    case 1: content[at] ^= static_cast<char>(1 << (byte(rng) % 8)); break;
                    case 2:  // a 32-bit field turned into a large or error value
                        for (size_t i = at; i < at + 4 && i < content.size(); i++)
                            content[i] = static_cast<char>(i == at ? byte(rng) : 0xFF);
                        break;
                    default: content.resize(at); break;
                }
            }
            SCOPED_TRACE(round);
            DbList dbs;
            KvdLoadStatus status = loadExact(content, content.size(), dbs.l);
            // A damaged file may still be well formed, for example with another digit in a number,
            // so success is accepted. What must not happen is a third status, a read outside the
            // block or a leak.
            ASSERT_TRUE(status == KVD_LOAD_OK || status == KVD_LOAD_CORRUPT) << status;
            if (status == KVD_LOAD_OK)
                loadedAnyway++;
            else
                ASSERT_EQ(dbs.size(), 0u);
        }
        // Most damage is detected; edits inside values may load as other values.
        EXPECT_LT(loadedAnyway, 4000);
    }
    mem_.expectBalanced();
}

using KvdLoadDeathTest = KvdFile;

// kvdLoadFile and kvdLoadBuffer return KVD_LOAD_CORRUPT for such files; kvdLoad ends the process
// instead, with status 1.
TEST_F(KvdLoadDeathTest, MalformedFileEndsTheProcessWithStatusOne) {
    const struct {
        const char *name;
        // A function and not a string, because smallValidFile saves to kFile and so has to run
        // inside the test. The file is then overwritten with the shortened content.
        std::function<std::string()> content;
        const char *message;
    } cases[] = {
        {"last record cut short",
         [] {
             std::string c = smallValidFile();
             // The last six bytes are the end tag, the four bytes of the link counter and one byte
             // of the node counter, so the reader fails inside the database record and not at the
             // tag after it.
             return c.substr(0, c.size() - 6);
         },
         "loading db error."},
        {"unknown record tag", [] { return header().tag(9).str(); }, "loading db type error."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        korvetest::writeFile(kFile, c.content());
        clearLog();
        DbList dbs;
        // The statement runs in a child process, so dbs in this process stays empty and the
        // messages reach the checks below only through a log kept outside the child's memory.
        EXPECT_EXIT(kvdLoad(kFile, dbs.l), ::testing::ExitedWithCode(1), "");
        std::string log = logText();
        size_t first = log.find(c.message);
        size_t last = log.find("Short read or OOM loading DB. Unrecoverable error, exiting now.");
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_NE(last, std::string::npos) << log;
        // The cause has to be logged before the final message, since nothing follows once the
        // process exits.
        EXPECT_LT(first, last) << log;
        EXPECT_EQ(dbs.size(), 0u);
    }
}

// Log text without the time of each line.
std::string withoutTimes(const std::string &log) {
    // Cuts each line after its first closing bracket, which ends the time, so what is left starts
    // with the level, as in "[WARNING] ...". A line without a bracket is kept whole.
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        size_t close = line.find(']');
        out += (close == std::string::npos ? line : line.substr(close + 1)) + "\n";
    }
    return out;
}

// The same fixture under a second suite name, which groups the tests on failing and extreme saves.
class KvdSave : public KvdFile {};

// Each case makes one database impossible to store, either by a number that doesn't fit or by an
// element that has no form in the file, and checks that the file from the earlier save is still
// there byte for byte.
TEST_F(KvdSave, FailedSavesKeepThePreviousFile) {
    const struct {
        const char *name;
        std::function<void(DbBuilder &)> spoil;
        const char *message;
    } cases[] = {
        {"node id counter at 0xFFFFFFFF", [](DbBuilder &b) { b.db->maxnid = SERZ_NONE; },
         "saving db error: the id counters of default (4294967295, 0) do not fit in 32 bits"},
        {"link id counter beyond 32 bits", [](DbBuilder &b) { b.db->maxlid = 1ull << 32; },
         "do not fit in 32 bits"},
        {"a node id at 0xFFFFFFFF",
         [](DbBuilder &b) {
             // The counter is set one lower than the forbidden value, so the check of the counters
             // passes and the failure has to come from the record of the node.
             b.node()->id = SERZ_NONE;
             b.db->maxnid = SERZ_NONE - 1;
         },
         "saving db error: default"},
        {"a placeholder property on a link",
         [](DbBuilder &b) { b.link(b.node(), b.node(), "T", {pkvCreatePlaceholder(sdsnew("c"), "col", VO_INT)}); },
         "saving pkvType ERROR : "},
        {"a placeholder property",
         [](DbBuilder &b) { b.node({}, {pkvCreatePlaceholder(sdsnew("c"), "col", VO_INT)}); },
         "saving pkvType ERROR : "},
        {"a label missing from the dictionary",
         [](DbBuilder &b) {
             // Not the dictionary's string, and no equal one there.
             static char unknown[] = "Unknown";
             // The array is static because the node may keep the pointer for as long as the
             // builder lives. Labels are written as dictionary positions, so a name without a
             // position can't be saved.
             cNodeSetLabel(b.node({"Known"}), unknown);
         },
         "saving db error: default"},
    };
    {
        DbBuilder good("good");
        good.node({"X"}, {integer("k", 1)});
        saveAll({good.db});
    }
    const std::string previous = korvetest::readFile(kFile);
    // If the first save had left nothing, comparing empty contents below would pass without
    // checking anything.
    ASSERT_FALSE(previous.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        {
            // A sound database comes first in the list, so the save has already handled valid data
            // when it meets the bad one and must still leave the old file alone.
            DbBuilder first("first");
            DbBuilder b;
            c.spoil(b);
            list *dbs = listCreate();
            listAddNodeTail(dbs, first.db);
            listAddNodeTail(dbs, b.db);
            EXPECT_EQ(kvdSave(kFile, dbs), -1);
            listRelease(dbs);
        }
        std::string log = logText();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("Write error saving DB on disk: "), std::string::npos) << log;
        EXPECT_EQ(korvetest::readFile(kFile), previous);
    }
    mem_.expectBalanced();
}

// Records that cannot be encoded in several places of a large database: the
// save fails with the one message of the first, as a save on one thread
// stops at it, and the old file stays.
TEST_F(KvdSave, ALargeSaveFailsWithTheMessageOfItsFirstBadRecord) {
    {
        DbBuilder good("good");
        good.node();
        saveAll({good.db});
    }
    const std::string previous = korvetest::readFile(kFile);
    // Nodes and links are encoded in separate passes, so the bad records are placed in one and
    // then in the other.
    for (bool inLinks : {false, true}) {
        SCOPED_TRACE(inLinks ? "bad links" : "bad nodes");
        clearLog();
        {
            DbBuilder b;
            // Bad records only past the first window, which is written while
            // the second is encoded.
            auto property = [](int i) {
                // Below 250000 this picks 209999, 229999 and 249999. A window holds at most 196608
                // records, so all three lie beyond the first, and only the one at 209999 may be
                // reported.
                return i > 200000 && i % 20000 == 9999 ? pkvCreatePlaceholder(sdsnew("c"), "col", VO_INT)
                                                       : integer("i", i);
            };
            std::vector<cNode *> ends;
            // In the run with bad links, 100 nodes are enough as ends, and property(0) gives them
            // a valid integer so that the nodes don't fail first.
            for (int i = 0; i < (inLinks ? 100 : 250000); i++) ends.push_back(b.node({}, {property(inLinks ? 0 : i)}));
            for (int i = 0; inLinks && i < 250000; i++) b.link(ends[i % 100], ends[i % 7], "T", {property(i)});
            list *dbs = listCreate();
            listAddNodeTail(dbs, b.db);
            EXPECT_EQ(kvdSave(kFile, dbs), -1);
            listRelease(dbs);
        }
        // Two lines end in whatever errno held, which no save sets here.
        std::istringstream log(withoutTimes(logText()));
        // The lines are compared by their beginnings only. Exactly three are allowed: a message
        // from a second bad record would make a fourth.
        const std::vector<std::string> starts = {"[WARNING] saving pkvType ERROR : ",
                                                 "[WARNING] saving db error: default",
                                                 "[WARNING] Write error saving DB on disk: "};
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        // Fatal, because the loop below indexes lines up to the size of starts.
        ASSERT_EQ(lines.size(), starts.size()) << logText();
        for (size_t i = 0; i < starts.size(); i++) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
        EXPECT_EQ(korvetest::readFile(kFile), previous);
        mem_.expectBalanced();
    }
}

TEST_F(KvdSave, UnwritableTargetFails) {
    {
        DbBuilder b;
        list *dbs = listCreate();
        listAddNodeTail(dbs, b.db);
        clearLog();
        // The folder doesn't exist, so the failure comes from the file system and not from the
        // data; it ends in the same closing message.
        EXPECT_EQ(kvdSave("../no-such-folder/korve.kvd", dbs), -1);
        EXPECT_NE(logText().find("Write error saving DB on disk: "), std::string::npos);
        listRelease(dbs);
    }
    mem_.expectBalanced();
}

TEST_F(KvdSave, HighestStorableCountersRoundTrip) {
    {
        // Far apart ids: the loader resolves link ends without a dense table.
        DbBuilder b;
        cNode *low = b.node();
        cNode *high = b.node();
        // The id is set directly on the node, as reaching it through the counter would take
        // billions of nodes. 4294967294 is the largest id that can be stored, since 4294967295 is
        // the error value.
        high->id = SERZ_NONE - 1;
        b.link(low, high, "UP");
        b.link(high, low)->id = SERZ_NONE - 2;
        // Raised by hand to the highest value a save accepts, because the ids assigned above don't
        // move the counters.
        b.db->maxnid = SERZ_NONE - 1;
        b.db->maxlid = SERZ_NONE - 1;
        saveAll({b.db});
        DbList loaded;
        ASSERT_EQ(kvdLoadFile(kFile, loaded.l), KVD_LOAD_OK);
        EXPECT_EQ(describe(loaded.at(0)), describe(b.db));
        EXPECT_EQ(loaded.at(0)->maxnid, SERZ_NONE - 1);
        EXPECT_EQ(loaded.at(0)->maxlid, SERZ_NONE - 1);
        EXPECT_NE(graphDbGetNodeById(loaded.at(0), SERZ_NONE - 1), nullptr);
    }
    mem_.expectBalanced();
}

// A random database, large enough to be read on several threads: nodes with
// up to three labels and properties of every kind, labels added after
// creation, deleted nodes (gaps in the ids, links gone with them),
// self-loops, typed and untyped links with and without properties, and an
// index when withIndex.
void randomDb(DbBuilder &b, uint32_t seed, int nodes, int links, bool withIndex) {
    // The generator is seeded by the caller, so the same arguments build the same database. Adding
    // or moving a draw changes everything after it.
    std::mt19937 rng(seed);
    const char *labels[] = {"A", "B", "C", "D"};
    std::vector<cNode *> n;
    for (int i = 0; i < nodes; i++) {
        std::vector<pkv *> props;
        // Three of eight values give properties; the other five leave the node without.
        switch (rng() % 8) {
            case 0: props = {str("s", ("v" + std::to_string(rng() % 1000)).c_str()), integer("i", static_cast<int>(rng()))}; break;
            case 1: props = {f64("f", static_cast<double>(rng()) / 3.0), flag("b", static_cast<int>(rng() % 2))}; break;
            case 2: props = {strs("ss", {"x", "yy"}), ints("is", {1, -2, 3}), floats("fs", {0.1, -2.5})}; break;
            default: break;
        }
        // A quarter of the nodes get no label, a quarter one, and the rest two draws that may name
        // the same label.
        switch (rng() % 4) {
            case 0: n.push_back(b.node({}, props)); break;
            case 1: n.push_back(b.node({labels[rng() % 4]}, props)); break;
            default: n.push_back(b.node({labels[rng() % 4], labels[rng() % 4]}, props)); break;
        }
    }
    // cNodeSetLabel gets the dictionary's own string from graphDbUniLabel. A separate string with
    // the same text would break the interning that expectInterned checks after a load.
    for (int i = 0; i < nodes / 10; i++) cNodeSetLabel(n[rng() % n.size()], graphDbUniLabel(b.db, sdsnew("Late")));
    for (int i = 0; i < links; i++) {
        cNode *from = n[rng() % n.size()];
        // One link in twenty is made a self-loop on purpose, since random ends among thousands of
        // nodes would rarely meet.
        cNode *to = rng() % 20 == 0 ? from : n[rng() % n.size()];
        if (rng() % 3 == 0)
            b.link(from, to, nullptr, {integer("w", i)});
        else
            b.link(from, to, rng() % 2 ? "T" : "U");
    }
    // Runs after the links are made, so the deletions leave gaps in the link ids as well as in the
    // node ids.
    for (int i = 0; i < nodes / 20; i++) {
        size_t at = rng() % n.size();
        ASSERT_EQ(clistDeleteNode(b.db, n[at], 1), 1);
        // Drops the freed node from the vector, so a later round can't pick it again.
        n.erase(n.begin() + static_cast<long>(at));
    }
    if (withIndex) ASSERT_TRUE(graphDbCreateIndex(b.db, "A", "s"));
}

// Both chains of every node in chain order (newest first) with the
// degrees, what the id index finds and where each element says it is
// listed: what describe leaves out.
std::string chainsText(graphDb *db) {
    // Complements describe by following the pointers of each element. Faults are written into the
    // text, so they appear as a difference between two loads, or stay visible when printed.
    std::string out;
    for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln)) {
        auto *n = static_cast<cNode *>(listNodeValue(ln));
        // The lookup must return this very node. Where several nodes share an id it can return
        // only one of them, and the others are marked as not indexed. The entry and owner pointers
        // must lead back to the list node and the list that hold the node.
        out += "n" + std::to_string(n->id) + (graphDbGetNodeById(db, n->id) == n ? "" : " (not indexed)") +
               (n->entry == ln && n->owner == db->cl ? "" : " (misplaced)") + " out " + std::to_string(n->outdeg) + ":";
        // The out chain starts at folink and continues through hlink, with hprev pointing back.
        // The in chain below uses filink, tlink and tprev in the same way. A self-loop is in both
        // chains of its node.
        for (cLink *l = n->folink; l; l = l->hlink)
            out += " " + std::to_string(l->id) + (l->hlink && l->hlink->hprev != l ? "(bad back link)" : "");
        out += " in " + std::to_string(n->indeg) + ":";
        for (cLink *l = n->filink; l; l = l->tlink)
            out += " " + std::to_string(l->id) + (l->tlink && l->tlink->tprev != l ? "(bad back link)" : "");
        out += "\n";
    }
    for (listNode *ln = listFirst(db->cl->llist); ln; ln = listNextNode(ln)) {
        auto *l = static_cast<cLink *>(listNodeValue(ln));
        // Only links whose own pointers are wrong add a line, so a sound database adds nothing
        // here.
        if (l->entry != ln || l->owner != db->cl || !l->endsOwned) out += "l" + std::to_string(l->id) + " misplaced\n";
    }
    return out;
}

// However many threads read a file, the databases, their chains and label
// lists, and the file they save again are those of the read on one thread;
// in both file versions.
TEST_F(KvdFile, ReadsOnSeveralThreadsEqualTheReadOnOne) {
    for (bool withIndex : {false, true}) {
        SCOPED_TRACE(withIndex ? "with an index" : "without indexes");
        {
            DbBuilder big("big"), small("small");
            // 9000 nodes, of which 450 are deleted again. The small database behind it checks that
            // the next record is found after one read in parallel.
            randomDb(big, withIndex ? 7 : 19, 9000, 14000, withIndex);
            randomDb(small, 3, 30, 40, false);
            saveAll({big.db, small.db});
        }
        std::string content = korvetest::readFile(kFile);
        // Makes sure that the two runs really cover both versions; the five version bytes follow
        // the seven of the magic.
        ASSERT_EQ(content.compare(7, 5, withIndex ? "2.1.0" : "2.0.0"), 0);
        DbList one;
        // The reference for all reader counts. It stays loaded during the loop, so each result is
        // compared with the same databases.
        ASSERT_EQ(loadExact(content, content.size(), one.l, 1), KVD_LOAD_OK);
        for (unsigned readers : {2u, 3u, 8u}) {
            SCOPED_TRACE(readers);
            DbList many;
            ASSERT_EQ(loadExact(content, content.size(), many.l, readers), KVD_LOAD_OK);
            ASSERT_EQ(many.size(), 2u);
            for (long i = 0; i < 2; i++) {
                EXPECT_EQ(describe(many.at(i)), describe(one.at(i)));
                EXPECT_EQ(chainsText(many.at(i)), chainsText(one.at(i)));
                expectInterned(many.at(i));
            }
            // Overwrites kFile, which is harmless because each load reads from content in memory.
            // Equal bytes here also cover what the two text forms leave out.
            ASSERT_EQ(kvdSave(kFile, many.l), 0);
            EXPECT_EQ(korvetest::readFile(kFile), content);
        }
    }
    mem_.expectBalanced();
}

// Files can hold what a database never does: nodes sharing an id (the
// first of them gets the links of all) and links to a node the file does
// not hold (left out).  On several threads they load as on one, and save
// again as the same bytes.
TEST_F(KvdFile, SharedIdsAndMissingEndsReadOnSeveralThreadsAsOnOne) {
    {
        // Released after the database, which releases the links to it.
        std::unique_ptr<cNode, int (*)(cNode *)> stray(cNodeCreate(nullptr, nullptr, 4000000000u), cNodeFree);
        DbBuilder b("odd");
        randomDb(b, 23, 8000, 12000, false);
        std::vector<cNode *> nodes;
        for (listNode *ln = listFirst(b.db->cl->nlist); ln; ln = listNextNode(ln))
            nodes.push_back(static_cast<cNode *>(listNodeValue(ln)));
        // Gives the node after every 997th, starting from position 100, the id of its neighbor.
        // 8000 nodes less 400 deleted leave 7600, so there are eight such pairs, spread over the
        // list.
        for (size_t i = 100; i + 1 < nodes.size(); i += 997) nodes[i + 1]->id = nodes[i]->id;
        for (size_t i = 0; i < nodes.size(); i += 301) {
            // The ids come from the counter of the database, which moves past them, so no two
            // links share one. Each chosen node gets a link to the stray node and one from it;
            // with 7600 nodes that is 26 times two links.
            cLink *out = cLinkCreate(nullptr, nullptr, b.db->maxlid++);
            cLink *in = cLinkCreate(nullptr, nullptr, b.db->maxlid++);
            // The stray node isn't in the node list, so its links are saved with an id that no
            // node record has.
            ASSERT_EQ(clistAddLink(b.db->cl, nodes[i], stray.get(), out), 1);
            ASSERT_EQ(clistAddLink(b.db->cl, stray.get(), nodes[i], in), 1);
        }
        saveAll({b.db});
    }
    const std::string content = korvetest::readFile(kFile);
    {
        DbList one;
        ASSERT_EQ(loadExact(content, content.size(), one.l, 1), KVD_LOAD_OK);
        // The first save after loading is the reference, not content, because the links with a
        // missing end are no longer written.
        ASSERT_EQ(kvdSave(kFile, one.l), 0);
        const std::string again = korvetest::readFile(kFile);
        ASSERT_LT(again.size(), content.size());  // the links to the missing node are gone
        for (unsigned readers : {2u, 5u, 8u}) {
            SCOPED_TRACE(readers);
            DbList many;
            ASSERT_EQ(loadExact(content, content.size(), many.l, readers), KVD_LOAD_OK);
            EXPECT_EQ(describe(many.at(0)), describe(one.at(0)));
            EXPECT_EQ(chainsText(many.at(0)), chainsText(one.at(0)));
            ASSERT_EQ(kvdSave(kFile, many.l), 0);
            EXPECT_EQ(korvetest::readFile(kFile), again);
        }
    }
    mem_.expectBalanced();
}

// A large file damaged in its nodes, its links or cut short fails on
// several threads with the status and the messages of the read on one.
TEST_F(KvdFile, DamagedLargeFilesFailAsTheReadOnOneThreadDoes) {
    {
        DbBuilder b("big");
        randomDb(b, 5, 6000, 9000, false);
        saveAll({b.db});
    }
    const std::string content = korvetest::readFile(kFile);
    std::mt19937 rng(11);
    struct Damage {
        const char *what;
        size_t from, to;  // range of the file a damage falls in
    };
    // The first range begins well behind the header, and the last ends before the final nine
    // bytes, which are the two counters and the end tag. Damage thus falls among the names and
    // elements.
    const Damage damages[] = {{"early", 100, content.size() / 4},
                              {"middle", content.size() / 4, 3 * content.size() / 4},
                              {"late", 3 * content.size() / 4, content.size() - 9}};
    for (const Damage &d : damages) {
        for (int round = 0; round < 6; round++) {
            std::string bad = content;
            // Picks a position from the start of the range up to, but not including, its end.
            size_t at = d.from + rng() % (d.to - d.from);
            size_t len = bad.size();
            // The six rounds go twice through three kinds of damage: a cut, a byte set to 0xFF,
            // and a byte with one bit flipped.
            if (round % 3 == 0)
                len = at;  // cut
            else
                bad[at] = static_cast<char>(round % 3 == 1 ? 0xFF : bad[at] ^ 0x40);
            SCOPED_TRACE(std::string(d.what) + " at " + std::to_string(at));
            std::string logs[2];
            KvdLoadStatus status[2];
            // Reads the same bytes first with one reader and then with four. The log is cleared
            // before each read, so the two texts can be compared on their own.
            for (unsigned r = 0; r < 2; r++) {
                clearLog();
                DbList dbs;
                status[r] = loadExact(bad, len, dbs.l, r == 0 ? 1 : 4);
                logs[r] = withoutTimes(logText());
                // Some changes, such as a different letter in a string, leave a file that loads.
                // Then only the agreement of status and log is checked.
                if (status[r] != KVD_LOAD_OK) EXPECT_EQ(dbs.size(), 0u);
            }
            EXPECT_EQ(status[1], status[0]);
            EXPECT_EQ(logs[1], logs[0]);
        }
    }
    mem_.expectBalanced();
}

}  // namespace
