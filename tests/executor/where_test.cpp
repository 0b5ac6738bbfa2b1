// WHERE evaluation: the comparison tables, truth and short-circuit rules,
// expressions over hand-built records, and the record filter.
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "executor/result_info.h"
#include "executor/where.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"
#include "test_support.h"

namespace {

// ---- Values -------------------------------------------------------------------

using StrList = std::vector<std::string>;
using IntList = std::vector<int64_t>;
using FloatList = std::vector<double>;
// Wraps a bool so that a Val has an alternative for booleans that no other type converts to. A
// test has to spell out Bool{true}, while a plain 1 becomes an int64_t, so the two kinds cannot be
// mixed up by accident.
struct Bool {
    bool b;
};
using Val = std::variant<std::string, int64_t, double, Bool, StrList, IntList, FloatList>;

// Turns a Val into a heap-allocated WhereValue that the caller must free with where_value_free.
// The case numbers are the positions of the alternatives in Val, so reordering that variant means
// renumbering this switch.
WhereValue *makeValue(const Val &v) {
    switch (v.index()) {
        case 0: {
            // The length is passed explicitly because some table rows hold an embedded NUL. With
            // std::string("a\0b", 3) all three bytes arrive, where a NUL-terminated copy would end
            // after "a".
            sds s = sdsnewlen(std::get<0>(v).data(), std::get<0>(v).size());
            WhereValue *w = where_value_create_string(s);
            // The source text is freed as soon as the value exists, so this relies on the
            // constructor having made its own copy. The string array case below relies on the same
            // rule for every element.
            sdsfree(s);
            return w;
        }
        case 1: return where_value_create_int(std::get<1>(v));
        case 2: return where_value_create_float(std::get<2>(v));
        case 3: return where_value_create_bool(std::get<3>(v).b);
        case 4: {
            std::vector<sds> s;
            for (const auto &x : std::get<4>(v)) s.push_back(sdsnewlen(x.data(), x.size()));
            WhereValue *w = where_value_create_string_array(s.data(), static_cast<int>(s.size()));
            for (sds x : s) sdsfree(x);
            return w;
        }
        case 5: {
            // v is const, so a local vector supplies a writable pointer. It dies on return, which
            // is fine because the array constructors copy their input, as TruthAndCopies checks
            // for integers.
            IntList a = std::get<5>(v);
            return where_value_create_int_array(a.data(), static_cast<int>(a.size()));
        }
        // Index 6, the float list, is the one alternative left. A new alternative added to Val
        // would land here and make std::get<6> throw, so it needs a case of its own.
        default: {
            FloatList a = std::get<6>(v);
            return where_value_create_float_array(a.data(), static_cast<int>(a.size()));
        }
    }
}

// Owns one WhereValue and frees it at the end of the scope. It may hold NULL, since
// where_value_free accepts that. A Holder must not be copied, because both copies would free the
// same value.
struct Holder {
    WhereValue *v;
    explicit Holder(const Val &x) : v(makeValue(x)) {}
    explicit Holder(WhereValue *x) : v(x) {}
    ~Holder() { where_value_free(v); }
};

// Compares two Vals and frees both temporary values before returning. The operator sits in the
// middle here so that table rows read like the expression, whereas compare_where_values takes it
// last.
int cmp(const Val &l, CompareOp op, const Val &r) {
    Holder a(l), b(r);
    return compare_where_values(a.v, b.v, op);
}

// Uses the operator's enum value as an index, so the texts must stay in the order in which
// CompareOp declares its members, with one entry for each.
const char *opName(CompareOp op) {
    static const char *names[] = {"=", "<>", "<", "<=", ">", ">=", "IN", "CONTAINS", "STARTS WITH", "ENDS WITH", "=~"};
    return names[op];
}

// The loops that check a rule for every operator run over this array. An operator missing here
// would be left out of those checks without any failure, so extend it together with CompareOp and
// opName.
constexpr CompareOp kAllOps[] = {COP_EQ, COP_NE, COP_LT, COP_LE, COP_GT, COP_GE,
                                 COP_IN, COP_CONTAINS, COP_STARTS_WITH, COP_ENDS_WITH, COP_REGEX_MATCH};

// One table row, read as "left op right gives expected". The expected value is an int, 1 or 0,
// because compare_where_values returns its answer that way.
struct CmpCase {
    Val left;
    CompareOp op;
    Val right;
    int expected;
};

// Two rules here are easy to get wrong. An empty left array gives 0, although "every element
// occurs" would hold trivially for it. A single number is matched by value across numeric kinds,
// so 20 is found in {20.0, 30.5} and true in {0, 1}, but two number arrays of different kinds do
// not match, even {1} and {1.0}.
TEST(WhereCompare, InTable) {
    const CmpCase cases[] = {
        // string array IN string array: every element of the left occurs on the right
        {StrList{"a", "b"}, COP_IN, StrList{"b", "c", "a"}, 1},
        {StrList{"a", "x"}, COP_IN, StrList{"b", "c", "a"}, 0},
        {StrList{}, COP_IN, StrList{"a"}, 0},
        {StrList{"a"}, COP_IN, StrList{}, 0},
        // int array IN int array
        {IntList{1, 2}, COP_IN, IntList{2, 1, 3}, 1},
        {IntList{1, 4}, COP_IN, IntList{2, 1, 3}, 0},
        {IntList{}, COP_IN, IntList{1}, 0},
        // float array IN float array
        {FloatList{1.5}, COP_IN, FloatList{0.5, 1.5}, 1},
        {FloatList{1.5, 9.0}, COP_IN, FloatList{0.5, 1.5}, 0},
        // scalar IN array
        {std::string("b"), COP_IN, StrList{"a", "b"}, 1},
        {std::string("z"), COP_IN, StrList{"a", "b"}, 0},
        {std::string("a"), COP_IN, StrList{}, 0},
        {3, COP_IN, IntList{1, 3}, 1},
        {4, COP_IN, IntList{1, 3}, 0},
        {2.5, COP_IN, FloatList{2.5}, 1},
        {2.4, COP_IN, FloatList{2.5}, 0},
        {3.0, COP_IN, IntList{1, 3}, 1},
        {3.5, COP_IN, IntList{1, 3}, 0},
        {Bool{true}, COP_IN, IntList{0, 1}, 1},
        {Bool{true}, COP_IN, IntList{0, 2}, 0},
        {20, COP_IN, FloatList{20.0, 30.5}, 1},
        {21, COP_IN, FloatList{20.0, 30.5}, 0},
        {Bool{false}, COP_IN, FloatList{0.0}, 1},
        // every other pair
        {std::string("a"), COP_IN, std::string("a"), 0},
        {1, COP_IN, 1, 0},
        {std::string("1"), COP_IN, IntList{1}, 0},
        {1, COP_IN, StrList{"1"}, 0},
        {IntList{1}, COP_IN, FloatList{1.0}, 0},
        {FloatList{1.0}, COP_IN, IntList{1}, 0},
        {StrList{"a"}, COP_IN, std::string("a"), 0},
        {IntList{1}, COP_IN, 1, 0},
    };
    for (const auto &c : cases) {
        // c refers to the element inside cases and is not a copy, so the pointer difference is the
        // zero-based row number. It identifies the row when an expectation fails, as the rows have
        // no names.
        SCOPED_TRACE(testing::Message() << "case index " << (&c - cases));
        EXPECT_EQ(cmp(c.left, c.op, c.right), c.expected);
    }
}

// An operator that has no meaning for a kind yields 0 even when both sides are equal, as in 2
// CONTAINS 2 or {1.5} CONTAINS {1.5}. The rows with embedded NULs pin down that whole lengths are
// compared: strcmp would find "a\0b" and "a\0c" equal, and would not see that "a\0b" is longer
// than "a".
TEST(WhereCompare, SameKindTable) {
    const CmpCase cases[] = {
        // numbers, booleans as 1 and 0, mixed numeric kinds as doubles
        {2, COP_EQ, 2, 1},       {2, COP_NE, 2, 0},       {2, COP_LT, 3, 1},       {3, COP_LE, 3, 1},
        {4, COP_GT, 3, 1},       {3, COP_GE, 4, 0},       {2, COP_EQ, 2.0, 1},     {2.5, COP_GT, 2, 1},
        {Bool{true}, COP_EQ, 1, 1}, {Bool{false}, COP_EQ, 0.0, 1}, {Bool{true}, COP_GT, Bool{false}, 1},
        {Bool{true}, COP_NE, 1, 0},
        {2, COP_CONTAINS, 2, 0}, {2, COP_STARTS_WITH, 2, 0}, {2.0, COP_REGEX_MATCH, 2.0, 0},
        // strings byte for byte, shorter first on a common prefix
        {std::string("abc"), COP_EQ, std::string("abc"), 1},
        {std::string("abc"), COP_NE, std::string("abd"), 1},
        {std::string("ab"), COP_LT, std::string("abc"), 1},
        {std::string("b"), COP_GT, std::string("abc"), 1},
        {std::string("b"), COP_LE, std::string("b"), 1},
        {std::string("a"), COP_GE, std::string("b"), 0},
        {std::string("hello"), COP_CONTAINS, std::string("ell"), 1},
        {std::string("hello"), COP_CONTAINS, std::string(""), 1},
        {std::string("hello"), COP_CONTAINS, std::string("xyz"), 0},
        {std::string("hello"), COP_STARTS_WITH, std::string("he"), 1},
        {std::string("hello"), COP_STARTS_WITH, std::string("lo"), 0},
        {std::string("hello"), COP_ENDS_WITH, std::string("lo"), 1},
        {std::string("hello"), COP_ENDS_WITH, std::string("he"), 0},
        {std::string("hello"), COP_REGEX_MATCH, std::string("h.*o"), 1},
        {std::string("hello"), COP_REGEX_MATCH, std::string("h.*x"), 0},
        {std::string("a\0b", 3), COP_EQ, std::string("a\0c", 3), 0},
        {std::string("a\0b", 3), COP_GT, std::string("a", 1), 1},
        // arrays of one kind: = and <> element by element
        {StrList{"a", "b"}, COP_EQ, StrList{"a", "b"}, 1},
        {StrList{"a", "b"}, COP_EQ, StrList{"b", "a"}, 0},
        {StrList{"a", "b"}, COP_NE, StrList{"b", "a"}, 1},
        {StrList{"a"}, COP_NE, StrList{"a", "b"}, 1},
        {StrList{"a"}, COP_LT, StrList{"b"}, 0},
        {IntList{1, 2}, COP_EQ, IntList{1, 2}, 1},
        {IntList{1, 2}, COP_NE, IntList{1, 2}, 0},
        {IntList{1, 2}, COP_EQ, IntList{1, 2, 3}, 0},
        {IntList{1}, COP_GT, IntList{0}, 0},
        {FloatList{1.5}, COP_EQ, FloatList{1.5}, 1},
        {FloatList{1.5}, COP_NE, FloatList{2.5}, 1},
        {FloatList{1.5}, COP_CONTAINS, FloatList{1.5}, 0},
        // empty arrays of one kind are equal
        {StrList{}, COP_EQ, StrList{}, 1},
        {StrList{}, COP_NE, StrList{}, 0},
        {IntList{}, COP_EQ, IntList{}, 1},
        {FloatList{}, COP_EQ, FloatList{}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case index " << (&c - cases));
        // The exact result is compared, not just its truth, so a comparison that returned some
        // other non-zero number for a match would fail here.
        EXPECT_EQ(cmp(c.left, c.op, c.right), c.expected);
    }
}

// Values of different kinds (other than two numeric kinds, and the IN pairs
// of the membership table) never compare true, whatever the operator.
TEST(WhereCompare, DifferentKindsNeverTrue) {
    // Each sample sits at the index of its own alternative in Val, so l and r below serve both as
    // positions and as kind numbers. The contents all stand for 1, so an unwanted conversion
    // between kinds would show up as a match.
    const std::vector<Val> samples = {std::string("1"), 1, 1.0, Bool{true}, StrList{"1"}, IntList{1},
                                      FloatList{1.0}};
    // Kinds 1, 2 and 3 are int64_t, double and Bool. These compare with each other by value, so
    // mixed pairs of them are left to SameKindTable.
    auto numeric = [](size_t k) { return k == 1 || k == 2 || k == 3; };
    // Lists the pairs for which IN may be true, with the left kind first. The order matters: a
    // string IN a string array (0,4) is exempt, while the reverse (4,0) is still checked to give
    // 0.
    auto inPair = [](size_t l, size_t r) {
        return (l == 0 && r == 4) || (l == 1 && r == 5) || (l == 2 && r == 6) || (l == 4 && r == 4) ||
               (l == 5 && r == 5) || (l == 6 && r == 6) || ((l == 2 || l == 3) && r == 5) ||
               ((l == 1 || l == 3) && r == 6);
    };
    for (size_t l = 0; l < samples.size(); l++) {
        for (size_t r = 0; r < samples.size(); r++) {
            // Of the 49 pairs, 7 have equal kinds and 6 mix two numeric kinds, which leaves 36.
            // With 11 operators that makes 396 comparisons, and the 7 remaining IN pairs are
            // skipped below, so 389 are checked.
            if (l == r || (numeric(l) && numeric(r))) continue;
            for (CompareOp op : kAllOps) {
                if (op == COP_IN && inPair(l, r)) continue;
                SCOPED_TRACE(testing::Message() << "kinds " << l << "," << r << " op " << opName(op));
                // The loop includes <>, which gives 0 here too: the string "1" <> the number 1 is
                // false. Values of unlike kinds count as not comparable, not as different.
                EXPECT_EQ(cmp(samples[l], op, samples[r]), 0);
            }
        }
    }
}

// A missing operand makes every operator yield 0, <> included. That holds both for a NULL value
// and for a string value that exists but carries no text.
TEST(WhereCompare, MissingValuesAndTexts) {
    Holder one(1), noText(where_value_create_string(nullptr)), text(std::string("a"));
    for (CompareOp op : kAllOps) {
        EXPECT_EQ(compare_where_values(nullptr, one.v, op), 0);
        EXPECT_EQ(compare_where_values(one.v, nullptr, op), 0);
        EXPECT_EQ(compare_where_values(noText.v, text.v, op), 0) << opName(op);
        EXPECT_EQ(compare_where_values(text.v, noText.v, op), 0) << opName(op);
    }
    // A missing string inside an array is skipped by IN and equal to a
    // missing string by =.
    sds withHole[] = {sdsnew("a"), nullptr};
    // NULL is a legal element when a string array is created. Both holders are built from the same
    // two slots, so they own separate copies and can be compared with each other.
    Holder holed(where_value_create_string_array(withHole, 2));
    Holder holed2(where_value_create_string_array(withHole, 2));
    Holder plain(StrList{"a"});
    // The right side has no counterpart for the NULL slot, yet the result is 1: only "a" has to be
    // found.
    EXPECT_EQ(compare_where_values(holed.v, plain.v, COP_IN), 1);
    EXPECT_EQ(compare_where_values(holed.v, holed2.v, COP_EQ), 1);
    // The lengths are 2 and 1, so = gives 0 even though the one real text agrees. A hole counts as
    // an element for = while IN passes over it.
    EXPECT_EQ(compare_where_values(holed.v, plain.v, COP_EQ), 0);
    // Slot 1 is NULL, so there is one source text to free. The two holders free their own copies.
    sdsfree(withHole[0]);
}

// Truth depends on whether something is present, except for numbers and booleans, where the value
// decides. The inner block ends the life of every Holder before the memory check, which would
// otherwise run while their values are still allocated.
TEST(WhereValues, TruthAndCopies) {
    korvetest::MemoryBaseline mem;
    {
        Holder t(Bool{true}), f(Bool{false}), zero(0), seven(7), fzero(0.0), fhalf(0.5), s(std::string("")),
            noText(where_value_create_string(nullptr)), sa(StrList{"x"}), emptySa(StrList{}), ia(IntList{0}),
            emptyFa(FloatList{});
        EXPECT_TRUE(where_value_truth(t.v));
        EXPECT_FALSE(where_value_truth(f.v));
        EXPECT_FALSE(where_value_truth(zero.v));
        EXPECT_TRUE(where_value_truth(seven.v));
        EXPECT_FALSE(where_value_truth(fzero.v));
        EXPECT_TRUE(where_value_truth(fhalf.v));
        // An empty string is true because its text exists. The false case for strings is a NULL
        // text, checked on the next line.
        EXPECT_TRUE(where_value_truth(s.v));
        EXPECT_FALSE(where_value_truth(noText.v));
        EXPECT_TRUE(where_value_truth(sa.v));
        EXPECT_FALSE(where_value_truth(emptySa.v));
        // The array {0} is true: the length decides, and the elements are not looked at.
        EXPECT_TRUE(where_value_truth(ia.v));
        EXPECT_FALSE(where_value_truth(emptyFa.v));
        EXPECT_FALSE(where_value_truth(nullptr));
        // An empty array stores a NULL pointer instead of an empty allocation, so code that reads
        // the elements must go by the length.
        EXPECT_EQ(emptySa.v->value.str_arr.str_array, nullptr);

        // Constructors copy: changing the source leaves the value alone.
        int64_t src[] = {1, 2};
        Holder arr(where_value_create_int_array(src, 2));
        src[0] = 9;
        EXPECT_EQ(arr.v->value.int_arr.int_array[0], 1);
        // A negative length gives an empty array, with a NULL pointer and length 0. The length
        // must not be kept as -1, since later loops and size computations use it.
        Holder negative(where_value_create_int_array(src, -1));
        EXPECT_EQ(negative.v->value.int_arr.int_array, nullptr);
        EXPECT_EQ(negative.v->value.int_arr.array_len, 0);
    }
    // Freeing NULL has to be harmless, because Holder and the evaluation helpers pass on results
    // that may be NULL without testing them first.
    where_value_free(nullptr);
    mem.expectBalanced();
}

TEST(WhereValues, FromProperties) {
    korvetest::MemoryBaseline mem;
    {
        // All eight pairs share this one key, and the test frees it once after them. pkvFree must
        // therefore leave this string alone.
        sds key = sdsnew("k");
        sds strs[] = {sdsnew("a"), sdsnew("b")};
        // The array blocks come from zmalloc because the pairs take them over: the test frees
        // neither the blocks nor the two texts, and pkvFree has to release them. strs keeps the
        // addresses of the texts for the comparison further down.
        auto *sarr = static_cast<sds *>(zmalloc(sizeof(sds) * 2));
        sarr[0] = strs[0];
        sarr[1] = strs[1];
        auto *iarr = static_cast<int64_t *>(zmalloc(sizeof(int64_t) * 2));
        iarr[0] = 4;
        iarr[1] = 5;
        auto *farr = static_cast<double *>(zmalloc(sizeof(double)));
        farr[0] = 0.25;
        pkv *props[] = {pkvCreateStr(key, sdsnew("x")), pkvCreateInt(key, -3), pkvCreateFloat(key, 1.5),
                        pkvCreateBool(key, 1), pkvCreateStrArray(key, sarr, 2), pkvCreateIntArray(key, iarr, 2),
                        pkvCreateFloatArray(key, farr, 1), pkvCreatePlaceholder(key, "col", VO_STRING)};
        // Entry i is the kind expected for props[i]. The list covers the first seven pairs; the
        // eighth, the placeholder, has no matching kind and is checked separately.
        const WhereValueType kinds[] = {WHERE_STRING, WHERE_INT, WHERE_FLOAT, WHERE_BOOL,
                                        WHERE_STRING_ARRAY, WHERE_INT_ARRAY, WHERE_FLOAT_ARRAY};
        for (int i = 0; i < 7; i++) {
            Holder h(pkv_to_where_value(props[i]));
            ASSERT_NE(h.v, nullptr);
            EXPECT_EQ(h.v->type, kinds[i]);
        }
        Holder s(pkv_to_where_value(props[0]));
        EXPECT_STREQ(s.v->value.str_val, "x");
        // The addresses differ, so the value holds a copy of the text. If it shared the string,
        // freeing both the value and its property would free it twice.
        EXPECT_NE(s.v->value.str_val, props[0]->value.str_val);
        Holder sa(pkv_to_where_value(props[4]));
        EXPECT_EQ(sa.v->value.str_arr.array_len, 2);
        EXPECT_STREQ(sa.v->value.str_arr.str_array[1], "b");
        EXPECT_NE(sa.v->value.str_arr.str_array[1], strs[1]);
        Holder i(pkv_to_where_value(props[1]));
        EXPECT_EQ(i.v->value.int_val, -3);
        // A placeholder stands for a column and carries no value of its own, so the conversion
        // returns NULL even though the pair was created with VO_STRING.
        EXPECT_EQ(pkv_to_where_value(props[7]), nullptr);
        EXPECT_EQ(pkv_to_where_value(nullptr), nullptr);
        // The pairs are freed while s, sa and i are still alive. Those free their own copies at
        // the closing brace, so this order also shows that the values do not depend on the
        // properties they came from.
        for (pkv *p : props) pkvFree(p);
        sdsfree(key);
    }
    mem.expectBalanced();
}

// ---- Records -----------------------------------------------------------------

using PropVal = std::variant<std::string, int, double, Bool, StrList>;
// One property of a node or link. Which alternative of value is set decides which pkv constructor
// makeProps calls, so an int and a double property stay distinct in the graph.
struct Prop {
    const char *key;
    PropVal value;
};

// Builds a property list in the given order. The list owns its pairs through the free method set
// here, and the caller passes the whole list on to a node or link.
list *makeProps(std::initializer_list<Prop> props) {
    list *l = listCreate();
    listSetFreeMethod(l, pkvFreeHook);
    for (const auto &p : props) {
        sds key = sdsnew(p.key);
        pkv *kv = nullptr;
        // These numbers follow PropVal, not Val: a string list is 4 in both, but PropVal has no
        // number lists and stores integers as int.
        switch (p.value.index()) {
            case 0: kv = pkvCreateStr(key, sdsnew(std::get<0>(p.value).c_str())); break;
            case 1: kv = pkvCreateInt(key, std::get<1>(p.value)); break;
            case 2: kv = pkvCreateFloat(key, std::get<2>(p.value)); break;
            case 3: kv = pkvCreateBool(key, std::get<3>(p.value).b); break;
            default: {
                const StrList &s = std::get<4>(p.value);
                // The spare slot keeps the allocation above zero bytes for an empty list. The
                // length handed to the pair is still s.size(), so the spare is not counted as an
                // element, and the pair takes over the block.
                auto *arr = static_cast<sds *>(zmalloc(sizeof(sds) * (s.size() + 1)));
                for (size_t i = 0; i < s.size(); i++) arr[i] = sdsnew(s[i].c_str());
                kv = pkvCreateStrArray(key, arr, static_cast<uint32_t>(s.size()));
            }
        }
        listAddNodeTail(l, kv);
    }
    return l;
}

// A database whose nodes and links the tests bind in hand-made records.
struct Db {
    graphDb *db = graphDbCreate(sdsnew("where"));
    // Nodes and links belong to the database and are freed with it. Tests keep plain pointers to
    // them and must not use these after the Db is gone.
    ~Db() { graphDbFree(db); }

    // Creates a node in a temporary clist of its own and then joins that clist to the database.
    // The returned pointer stays usable afterwards because the database holds the node from then
    // on.
    cNode *node(std::initializer_list<const char *> labels, std::initializer_list<Prop> props = {}) {
        clist *c = clistCreate();
        list *ls = listCreate();
        for (const char *l : labels) listAddNodeTail(ls, sdsnew(l));
        cNode *n = cNodeCreate(ls, makeProps(props), CLIST_ANY_ID);
        clistAddNode(c, n);
        graphDbJoinClist(db, c);
        // Must come after the join. Releasing c first would take the new node along, before the
        // database has it.
        clistRelease(c);
        return n;
    }
    // Adds a link between two nodes that are already in the database. It goes straight into db->cl
    // without a joining step, so the type and the property list are passed through the database's
    // own functions here first.
    cLink *link(cNode *from, cNode *to, const char *type, std::initializer_list<Prop> props = {}) {
        list *kvls = makeProps(props);
        kvlsKeyFilter(db, kvls);
        // The post-increment uses the current counter as the id and moves it on, so links created
        // one after another in a test get different ids.
        cLink *l = cLinkCreate(graphDbUniType(db, sdsnew(type)), kvls, db->maxlid++);
        clistAddLink(db->cl, from, to, l);
        return l;
    }
};

// Match columns built by hand: name and kind, indexes by position.
list *makeColumns(std::initializer_list<std::pair<const char *, int>> cols) {
    // A column name may be NULL, which gives a column without a name. The position in this list
    // must match the position of the value in each record built by makeRecord.
    list *l = matchColumnListCreate();
    for (const auto &c : cols) listAddNodeTail(l, matchColumnProxyCreate(c.first ? sdsnew(c.first) : nullptr, c.second));
    // Has to run after the last column is appended, since the variable lookup uses the stored
    // index to find the value in a record.
    resetMatchColumnsIndex(l);
    return l;
}

// Builds a plain list of borrowed pointers. No free method is set, so releasing the list leaves
// the nodes, links and paths alone. The same helper builds paths, which are lists of alternating
// nodes and links. A NULL entry is stored as it is and stands for an unbound value.
list *makeRecord(std::initializer_list<void *> values) {
    list *r = listCreate();
    for (void *v : values) listAddNodeTail(r, v);
    return r;
}

// ---- Expressions -----------------------------------------------------------

ASTNode *node(ASTExpression *e) { return &e->base; }

// Wraps a literal in an expression and hands it over. From then on, freeing the tree frees the
// literal together with its strings and arrays.
ASTExpression *litExpr(ASTLiteral *lit) {
    ASTExpression *e = ast_create_expression(EXPR_LITERAL);
    e->u.literal = lit;
    return e;
}
ASTExpression *str(const char *s) {
    ASTLiteral *l = ast_create_literal(LIT_STRING);
    l->value.str_val = sdsnew(s);
    return litExpr(l);
}
// Every number is stored through ast_float, whole or not. The choice between int and float is made
// at evaluation: num(3) evaluates to int 3 and num(3.5) to float 3.5.
ASTExpression *num(double d) {
    ASTLiteral *l = ast_create_literal(LIT_NUMBER);
    l->value.num_val = ast_float(d);
    return litExpr(l);
}
ASTExpression *boolean(bool b) {
    ASTLiteral *l = ast_create_literal(LIT_BOOLEAN);
    l->value.bool_val = b;
    return litExpr(l);
}
ASTExpression *nullLit() { return litExpr(ast_create_literal(LIT_NULL)); }
ASTExpression *strs(std::initializer_list<const char *> items) {
    ASTLiteral *l = ast_create_literal(LIT_STRING_ARRAY);
    // An empty list allocates nothing and leaves the array fields as the literal's constructor set
    // them.
    if (items.size()) {
        l->value.str_arr.str_array = static_cast<sds *>(zmalloc(sizeof(sds) * items.size()));
        int i = 0;
        for (const char *s : items) l->value.str_arr.str_array[i++] = sdsnew(s);
        l->value.str_arr.array_len = i;
    }
    return litExpr(l);
}
// Elements of either form share one literal type. The kind of the whole array is settled at
// evaluation: [1, 2] gives an int array, while a single fraction as in [1, 2.5] turns all of it
// into a float array, and [] gives no value.
ASTExpression *nums(std::initializer_list<double> items) {
    ASTLiteral *l = ast_create_literal(LIT_NUMBER_ARRAY);
    if (items.size()) {
        l->value.num_arr.num_array = static_cast<ASTNumber *>(zmalloc(sizeof(ASTNumber) * items.size()));
        int i = 0;
        for (double d : items) l->value.num_arr.num_array[i++] = ast_float(d);
        l->value.num_arr.array_len = i;
    }
    return litExpr(l);
}
ASTExpression *var(const char *name) {
    ASTExpression *e = ast_create_expression(EXPR_VARIABLE);
    e->u.variable = ast_create_variable(sdsnew(name));
    return e;
}
// v.p, the object an ASTVariable as the parser builds it, or (objectAsExpr)
// an EXPR_VARIABLE expression.
ASTExpression *prop(const char *v, const char *p, bool objectAsExpr = false) {
    ASTExpression *e = ast_create_expression(EXPR_PROPERTY_ACCESS);
    // Both forms of the object must work, so the evaluator has to tell a bare ASTVariable from an
    // expression that wraps one. The name and the property are fresh strings owned by the tree.
    e->u.prop_access.object = objectAsExpr ? node(var(v)) : &ast_create_variable(sdsnew(v))->base;
    e->u.prop_access.property = sdsnew(p);
    return e;
}
// Takes over both operands. Either may be null, in which case that side of the comparison is left
// NULL.
ASTExpression *compare(ASTExpression *l, CompareOp op, ASTExpression *r) {
    ASTExpression *e = ast_create_expression(EXPR_COMPARE);
    e->u.compare.left = l ? node(l) : nullptr;
    e->u.compare.right = r ? node(r) : nullptr;
    e->u.compare.op = op;
    return e;
}
// Takes over both operands. right may be null, which is how notE builds a NOT with left as its
// single operand; left must be given.
ASTExpression *logical(ASTExpression *l, LogicalOp op, ASTExpression *r) {
    ASTExpression *e = ast_create_expression(EXPR_LOGICAL);
    e->u.logical.left = node(l);
    e->u.logical.right = r ? node(r) : nullptr;
    e->u.logical.op = op;
    return e;
}
ASTExpression *notE(ASTExpression *operand) { return logical(operand, LOP_NOT, nullptr); }
ASTExpression *arith(ASTExpression *l, ArithmeticOp op, ASTExpression *r) {
    ASTExpression *e = ast_create_expression(EXPR_ARITHMETIC);
    e->u.arithmetic.left = node(l);
    e->u.arithmetic.right = node(r);
    e->u.arithmetic.op = op;
    return e;
}

// Owns a whole expression tree, since freeing the root frees its children. The functions under
// test borrow the tree, so one Expr can be evaluated many times, as the filter tests do.
struct Expr {
    ASTExpression *e;
    explicit Expr(ASTExpression *x) : e(x) {}
    ~Expr() { ast_free_node(e ? &e->base : nullptr); }
};

// A record binding n (node), r (link), m (node), p (path) over a small
// database, plus an unbound column u.
class WhereRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The properties cover one kind each plus two special cases: zero is present but false,
        // unlike a missing property, and num holds the text "35", which must not be compared as a
        // number.
        n = db.node({"Person"}, {{"name", std::string("Ann")},
                                 {"age", 35},
                                 {"flag", Bool{true}},
                                 {"score", 2.5},
                                 {"zero", 0.0},
                                 {"tags", StrList{"a", "b"}},
                                 {"num", std::string("35")}});
        m = db.node({"Person"}, {{"name", std::string("Bob")}, {"age", 30}});
        r = db.link(n, m, "KNOWS", {{"since", 2001}});
        path = makeRecord({n, r, m});
        // Columns and record match by position. u has a column but a NULL value, while row has a
        // value, n again, under kind 0. Lookups of the two thus fail for different reasons.
        columns = makeColumns({{"n", VO_NODE}, {"r", VO_LINK}, {"m", VO_NODE}, {"p", VO_PATH}, {"u", VO_NODE},
                               {"row", 0}});
        record = makeRecord({n, r, m, path, nullptr, n});
    }
    // Releasing these lists frees none of the nodes or links in them, so the path needs its own
    // release. The graph elements go later, when db is destroyed together with the fixture.
    void TearDown() override {
        listRelease(record);
        listRelease(path);
        listRelease(columns);
    }
    // Evaluates and renders: "null", "true", "false", "int 3", "float 2.5", "string x", "array".
    std::string eval(ASTExpression *e) {
        // Takes ownership of the tree, so each expression can be passed to eval once. The value is
        // rendered into a string before it is freed, which leaves the caller nothing to clean up.
        Expr holder(e);
        WhereValue *v = evaluate_expression(e, record, columns);
        std::string out = render(v);
        where_value_free(v);
        return out;
    }
    // Only reads the value and does not free it. NULL and a false boolean give different texts, so
    // the tables can tell "no value" from "false", which where_value_truth would not.
    static std::string render(const WhereValue *v) {
        if (!v) return "null";
        switch (v->type) {
            case WHERE_BOOL: return v->value.bool_val ? "true" : "false";
            case WHERE_INT: return "int " + std::to_string(v->value.int_val);
            case WHERE_FLOAT: {
                char buf[64];
                // With %g a whole float still carries the word float, and large ones get an
                // exponent: 3e9 prints as "float 3e+09".
                snprintf(buf, sizeof buf, "float %g", v->value.float_val);
                return buf;
            }
            case WHERE_STRING: return std::string("string ") + (v->value.str_val ? v->value.str_val : "(none)");
            case WHERE_INT_ARRAY: return "int array " + std::to_string(v->value.int_arr.array_len);
            case WHERE_FLOAT_ARRAY: return "float array " + std::to_string(v->value.float_arr.array_len);
            default: return "string array " + std::to_string(v->value.str_arr.array_len);
        }
    }

    Db db;
    cNode *n = nullptr, *m = nullptr;
    cLink *r = nullptr;
    list *path = nullptr, *columns = nullptr, *record = nullptr;
};

// Without a property name the lookup tells whether the variable is bound, giving true or NULL.
// With one it returns the property's value, or NULL if the element lacks it. A path has no
// properties to look up, so p.name gives true just as p does.
TEST_F(WhereRecord, VariableValues) {
    auto get = [&](const char *v, const char *p) {
        WhereValue *w = get_variable_value(record, columns, v, p);
        std::string s = render(w);
        where_value_free(w);
        return s;
    };
    EXPECT_EQ(get("n", "name"), "string Ann");
    EXPECT_EQ(get("n", "age"), "int 35");
    EXPECT_EQ(get("n", "missing"), "null");
    EXPECT_EQ(get("n", nullptr), "true");
    EXPECT_EQ(get("r", "since"), "int 2001");
    EXPECT_EQ(get("r", nullptr), "true");
    EXPECT_EQ(get("m", "name"), "string Bob");
    EXPECT_EQ(get("p", nullptr), "true");
    EXPECT_EQ(get("p", "name"), "true");
    EXPECT_EQ(get("u", nullptr), "null");     // NULL in the record
    EXPECT_EQ(get("row", "name"), "null");    // not an element column
    EXPECT_EQ(get("x", nullptr), "null");     // no such column
    EXPECT_EQ(get(nullptr, "name"), "null");
    WhereValue *w = get_variable_value(nullptr, columns, "n", nullptr);
    EXPECT_EQ(w, nullptr);
    w = get_variable_value(record, nullptr, "n", nullptr);
    EXPECT_EQ(w, nullptr);
    // A column whose index lies past the record's end.
    list *shortRecord = makeRecord({n});
    // m is column 2, but this record has one value at position 0. The lookup must notice the end
    // of the list and return NULL.
    w = get_variable_value(shortRecord, columns, "m", nullptr);
    EXPECT_EQ(w, nullptr);
    listRelease(shortRecord);
}

TEST_F(WhereRecord, Expressions) {
    // Taken after SetUp, so the memory of the fixture's graph, columns and record is already in
    // the baseline and may stay allocated when the balance is checked.
    korvetest::MemoryBaseline mem;
    // The trees of all rows are allocated while the array is initialised. The loop below has to
    // pass every one of them to eval, which frees it; a skipped row would upset the memory
    // balance.
    struct Case {
        const char *text;
        ASTExpression *expr;
        const char *expected;
    } cases[] = {
        {"n.age > 30", compare(prop("n", "age"), COP_GT, num(30)), "true"},
        {"m.age > 30", compare(prop("m", "age"), COP_GT, num(30)), "false"},
        {"n.score > 2 (float)", compare(prop("n", "score"), COP_GT, num(2)), "true"},
        {"n.num > 30 (string)", compare(prop("n", "num"), COP_GT, num(30)), "false"},
        {"n.missing > 30", compare(prop("n", "missing"), COP_GT, num(30)), "false"},
        {"n.flag = 1", compare(prop("n", "flag"), COP_EQ, num(1)), "true"},
        {"n.flag = true", compare(prop("n", "flag"), COP_EQ, boolean(true)), "true"},
        {"n.name <> 5", compare(prop("n", "name"), COP_NE, num(5)), "false"},
        {"n.name <> 'x'", compare(prop("n", "name"), COP_NE, str("x")), "true"},
        {"n.name IN ['Ann','Bob']", compare(prop("n", "name"), COP_IN, strs({"Ann", "Bob"})), "true"},
        {"m.name IN ['Ann']", compare(prop("m", "name"), COP_IN, strs({"Ann"})), "false"},
        {"n.tags IN ['a','b','c']", compare(prop("n", "tags"), COP_IN, strs({"a", "b", "c"})), "true"},
        {"n.tags IN ['a']", compare(prop("n", "tags"), COP_IN, strs({"a"})), "false"},
        {"n.age IN [35, 30.5]", compare(prop("n", "age"), COP_IN, nums({35, 30.5})), "true"},
        {"m.age IN [20, 30.5]", compare(prop("m", "age"), COP_IN, nums({20, 30.5})), "false"},
        {"n.age IN [1, 35]", compare(prop("n", "age"), COP_IN, nums({1, 35})), "true"},
        {"n.name CONTAINS ''", compare(prop("n", "name"), COP_CONTAINS, str("")), "true"},
        {"n.age CONTAINS ''", compare(prop("n", "age"), COP_CONTAINS, str("")), "false"},
        {"n.name STARTS WITH 'A'", compare(prop("n", "name"), COP_STARTS_WITH, str("A")), "true"},
        {"n.name ENDS WITH 'n'", compare(prop("n", "name"), COP_ENDS_WITH, str("n")), "true"},
        {"n.name =~ 'A.*'", compare(prop("n", "name"), COP_REGEX_MATCH, str("A.*")), "true"},
        {"r.since = 2001", compare(prop("r", "since"), COP_EQ, num(2001)), "true"},
        {"n.name = null", compare(prop("n", "name"), COP_EQ, nullLit()), "false"},
        {"n.age = [] (empty number array has no value)", compare(prop("n", "age"), COP_EQ, nums({})), "false"},
        {"object as expression", compare(prop("n", "age", true), COP_EQ, num(35)), "true"},
        {"NOT n.missing", notE(prop("n", "missing")), "false"},
        {"NOT (n.age > 30)", notE(compare(prop("n", "age"), COP_GT, num(30))), "false"},
        {"NOT (m.age > 30)", notE(compare(prop("m", "age"), COP_GT, num(30))), "true"},
        {"NOT n.zero", notE(prop("n", "zero")), "true"},
        {"a AND b", logical(boolean(true), LOP_AND, compare(prop("m", "age"), COP_EQ, num(30))), "true"},
        {"a AND missing", logical(boolean(true), LOP_AND, prop("n", "missing")), "false"},
        {"missing OR b", logical(prop("n", "missing"), LOP_OR, boolean(true)), "true"},
        {"false OR missing", logical(boolean(false), LOP_OR, prop("n", "missing")), "false"},
        {"true XOR false", logical(boolean(true), LOP_XOR, boolean(false)), "true"},
        {"true XOR true", logical(boolean(true), LOP_XOR, boolean(true)), "false"},
        {"missing XOR true", logical(prop("n", "missing"), LOP_XOR, boolean(true)), "false"},
        {"n (bound)", var("n"), "true"},
        {"u (unbound)", var("u"), "null"},
        {"literal 3", num(3), "int 3"},
        {"literal 3.5", num(3.5), "float 3.5"},
        {"literal 3e9", num(3e9), "float 3e+09"},
        {"literal -2147483648", num(-2147483648.0), "int -2147483648"},
        {"literal [1,2]", nums({1, 2}), "int array 2"},
        {"literal [1,2.5]", nums({1, 2.5}), "float array 2"},
        {"literal []", nums({}), "null"},
        {"literal ['a']", strs({"a"}), "string array 1"},
        {"literal null", nullLit(), "null"},
        {"n.age + 1", arith(prop("n", "age"), AOP_ADD, num(1)), "int 36"},
        {"n.age - 0.5", arith(prop("n", "age"), AOP_SUB, num(0.5)), "float 34.5"},
        {"n.age * n.flag", arith(prop("n", "age"), AOP_MUL, prop("n", "flag")), "int 35"},
        {"n.age / 2", arith(prop("n", "age"), AOP_DIV, num(2)), "float 17.5"},
        {"n.age / 0", arith(prop("n", "age"), AOP_DIV, num(0)), "null"},
        {"n.age % 4", arith(prop("n", "age"), AOP_MOD, num(4)), "int 3"},
        {"-7 % 2", arith(num(-7), AOP_MOD, num(2)), "int -1"},
        {"n.age % 0", arith(prop("n", "age"), AOP_MOD, num(0)), "null"},
        {"n.name + 1", arith(prop("n", "name"), AOP_ADD, num(1)), "null"},
        {"n.missing + 1", arith(prop("n", "missing"), AOP_ADD, num(1)), "null"},
        {"n.age + 1 = 36", compare(arith(prop("n", "age"), AOP_ADD, num(1)), COP_EQ, num(36)), "true"},
    };
    // Comparisons turn a missing operand into false, and arithmetic passes it on as null. NOT and
    // XOR do not treat missing as false: NOT n.missing is false, whereas NOT n.zero is true. For
    // numbers, 35 / 2 gives float 17.5, -7 % 2 gives -1 with the sign of the dividend, and 3e9
    // becomes a float because it lies above 2147483647.
    for (auto &c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.text;

    // Kinds the parser does not build.
    ASTExpression *unary = ast_create_expression(EXPR_UNARY);
    unary->u.unary.op = LOP_NOT;
    unary->u.unary.operand = node(prop("n", "missing"));
    // A unary NOT follows the same rule as the logical one: an operand without a value gives
    // false, not true.
    EXPECT_EQ(eval(unary), "false");
    unary = ast_create_expression(EXPR_UNARY);
    unary->u.unary.op = LOP_NOT;
    unary->u.unary.operand = node(compare(prop("m", "age"), COP_GT, num(30)));
    // m.age is 30, so 30 > 30 is false and its negation is true. Together with the previous case
    // this separates a false operand from a missing one.
    EXPECT_EQ(eval(unary), "true");
    unary = ast_create_expression(EXPR_UNARY);
    unary->u.unary.op = LOP_AND;
    unary->u.unary.operand = node(boolean(true));
    // NOT is the unary operator that gets evaluated. Another operator yields no value, even with a
    // true operand.
    EXPECT_EQ(eval(unary), "null");
    ASTExpression *fn = ast_create_expression(EXPR_FUNCTION);
    fn->u.function.func_name = sdsnew("count");
    // Function expressions have no value here, so count evaluates to null instead of to a number.
    EXPECT_EQ(eval(fn), "null");
    EXPECT_EQ(evaluate_expression(nullptr, record, columns), nullptr);
    mem.expectBalanced();
}

// A right operand that must never be read: its variable record lies in
// poisoned memory, so evaluating it fails the run under AddressSanitizer.
class Trap {
public:
    // The poisoning happens in the constructor body, after all members are initialised, so zeroing
    // storage is not itself reported. In a build without AddressSanitizer the macro does nothing,
    // and the tests then check only the results.
    Trap() : expr(ast_create_expression(EXPR_VARIABLE)) {
        expr->u.variable = reinterpret_cast<ASTVariable *>(storage);
        ASAN_POISON_MEMORY_REGION(storage, sizeof storage);
    }
    // The trap lives on the stack, and later code may reuse that memory. Leaving it poisoned would
    // cause reports for accesses that have nothing to do with the trap.
    ~Trap() { ASAN_UNPOISON_MEMORY_REGION(storage, sizeof storage); }
    // Detaches the trap from the tree that holds it before that tree is freed.
    void disarm() { expr->u.variable = nullptr; }
    // Becomes part of the tree it is put into, and that tree frees it. The destructor therefore
    // leaves it alone.
    ASTExpression *expr;

private:
    // AddressSanitizer tracks memory in units of 8 bytes. The alignment makes the 64 bytes fill
    // whole units, so the poisoned range begins exactly at the first byte that a read would touch.
    alignas(16) char storage[64] = {};
};

// In each row the left operand alone settles the result: a false or missing one ends AND with
// false, and a true one ends OR with true. XOR is absent because it cannot be decided without its
// right side.
TEST_F(WhereRecord, ShortCircuit) {
    struct Case {
        ASTExpression *left;
        LogicalOp op;
        const char *expected;
    } cases[] = {
        {boolean(false), LOP_AND, "false"},
        {prop("n", "missing"), LOP_AND, "false"},
        {compare(prop("n", "age"), COP_LT, num(30)), LOP_AND, "false"},
        {boolean(true), LOP_OR, "true"},
        {compare(prop("n", "age"), COP_GT, num(1)), LOP_OR, "true"},
        {prop("n", "score"), LOP_OR, "true"},  // a non-zero float is true
    };
    for (auto &c : cases) {
        // Every row gets a fresh trap, because the tree built around it is freed at the end of the
        // pass and takes trap.expr along.
        Trap trap;
        ASTExpression *e = logical(c.left, c.op, trap.expr);
        WhereValue *v = evaluate_expression(e, record, columns);
        EXPECT_EQ(render(v), c.expected);
        where_value_free(v);
        // Must come before the tree is freed. The check above is an EXPECT, not an ASSERT, so a
        // wrong result does not leave the loop before this cleanup.
        trap.disarm();
        ast_free_node(&e->base);
    }
}

// ---- Pattern predicates ----------------------------------------------------------

struct El {
    const char *var;    // NULL: anonymous
    const char *name;   // label of a node, type of a relationship; NULL: none
    // The default makes a short entry such as {nullptr, "Q"} a node pattern. The value 2 is used
    // by this helper alone and is not passed on to ast_create_rel_pattern.
    int direction = 2;  // 2: node pattern; 1, -1, 0: relationship
    const char *alternative = nullptr;  // a second label or type
};

// Returns NULL, not an empty list, when there is no name; alternative is then ignored. With both
// given, the list holds two names, of which one has to match.
list *names(const char *name, const char *alternative) {
    if (!name) return nullptr;
    list *l = listCreate();
    listAddNodeTail(l, sdsnew(name));
    if (alternative) listAddNodeTail(l, sdsnew(alternative));
    return l;
}

// Elements are listed in path order: node, relationship, node and so on. Entries without a
// variable get NULL, and no property conditions are set on any element.
ASTPattern *pattern(std::initializer_list<El> elements) {
    list *l = listCreate();
    for (const El &e : elements) {
        ASTVariable *v = e.var ? ast_create_variable(sdsnew(e.var)) : nullptr;
        if (e.direction == 2)
            listAddNodeTail(l, ast_create_node_pattern(v, names(e.name, e.alternative), nullptr));
        else
            listAddNodeTail(l, ast_create_rel_pattern(v, names(e.name, e.alternative), nullptr, e.direction));
    }
    return ast_create_pattern(l);
}

// x:P -KNOWS-> y:P -LIKES-> z:Q, x -KNOWS-> z; records bind a, b (nodes), r (link), u (node, NULL).
class WherePattern : public ::testing::Test {
protected:
    // x reaches z in two ways, directly and through y, while z has no outgoing link and x no
    // incoming one. Most negative cases below rest on these facts.
    void SetUp() override {
        x = db.node({"P"});
        y = db.node({"P"});
        z = db.node({"Q"});
        xy = db.link(x, y, "KNOWS");
        yz = db.link(y, z, "LIKES");
        xz = db.link(x, z, "KNOWS");
        columns = makeColumns({{"a", VO_NODE}, {"b", VO_NODE}, {"r", VO_LINK}, {"u", VO_NODE}});
    }
    void TearDown() override { listRelease(columns); }
    // Truth of the predicate for a = a_, b = b_, r = r_.
    bool holds(ASTPattern *p, cNode *a_, cNode *b_, cLink *r_ = nullptr) {
        // The order must match the columns a, b, r, u from SetUp. The last entry leaves u unbound
        // in every call, and passing null for a_, b_ or r_ leaves that variable unbound too.
        list *record = makeRecord({a_, b_, r_, nullptr});
        ASTExpression *e = ast_create_expression(EXPR_PATTERN);
        e->u.pattern = p;
        WhereValue *v = evaluate_expression(e, record, columns);
        // A pattern predicate yields a value even when nothing matches, so false is told apart
        // from having no result.
        EXPECT_NE(v, nullptr);
        bool truth = where_value_truth(v);
        where_value_free(v);
        ast_free_node(&e->base);
        listRelease(record);
        return truth;
    }
    Db db;
    cNode *x, *y, *z;
    cLink *xy, *yz, *xz;
    list *columns = nullptr;
};

TEST_F(WherePattern, EveryBoundVariableIsTied) {
    korvetest::MemoryBaseline mem;
    auto ab = [] { return pattern({{"a", nullptr}, {nullptr, nullptr, 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(ab(), x, y));
    EXPECT_TRUE(holds(ab(), x, z));
    EXPECT_FALSE(holds(ab(), y, x));  // a has outgoing links, but none to b
    EXPECT_FALSE(holds(ab(), z, y));
    auto ba = [] { return pattern({{"a", nullptr}, {nullptr, nullptr, -1}, {"b", nullptr}}); };
    // Direction -1 makes a the target: with a = y and b = x the existing link from x to y fits,
    // and with the two swapped it does not.
    EXPECT_TRUE(holds(ba(), y, x));
    EXPECT_FALSE(holds(ba(), x, y));
    // An undirected relationship holds in either direction.
    auto either = [] { return pattern({{"a", nullptr}, {nullptr, nullptr, 0}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(either(), y, x));
    EXPECT_TRUE(holds(either(), x, y));
    // No node links to itself, so x on both ends fails. An undirected pattern must not accept this
    // by going to a neighbour and back.
    EXPECT_FALSE(holds(either(), x, x));
    auto likes = [] { return pattern({{"a", nullptr}, {nullptr, "LIKES", 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(likes(), y, z));
    // There is a link from x to z, but its type is KNOWS, so it is the type that rules this pair
    // out.
    EXPECT_FALSE(holds(likes(), x, z));
    // Every alternative type and label counts.
    auto knowsOrLikes = [] { return pattern({{"a", nullptr}, {nullptr, "KNOWS", 1, "LIKES"}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(knowsOrLikes(), y, z));
    EXPECT_TRUE(holds(knowsOrLikes(), x, y));
    auto toQorR = [] { return pattern({{"a", nullptr}, {nullptr, "LIKES", 0}, {nullptr, "R", 2, "Q"}}); };
    // b is not used in this pattern. From y the LIKES link leads to z, whose label Q is the second
    // of the two allowed names; x has no LIKES link at all.
    EXPECT_TRUE(holds(toQorR(), y, nullptr));
    EXPECT_FALSE(holds(toQorR(), x, nullptr));
    // A bound link must be that link.
    auto viaR = [] { return pattern({{"a", nullptr}, {"r", nullptr, 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(viaR(), x, y, xy));
    // a and b are connected, through xz. But r is bound to xy, which ends at y, so the pattern
    // fails.
    EXPECT_FALSE(holds(viaR(), x, z, xy));
    EXPECT_TRUE(holds(viaR(), x, z, xz));
    mem.expectBalanced();
}

TEST_F(WherePattern, UnboundVariablesAndAnchors) {
    korvetest::MemoryBaseline mem;
    auto toQ = [] { return pattern({{"a", nullptr}, {nullptr, nullptr, 1}, {nullptr, "Q"}}); };
    EXPECT_TRUE(holds(toQ(), x, nullptr));
    EXPECT_TRUE(holds(toQ(), y, nullptr));
    // z has no outgoing link, so there is nothing to follow, although z itself carries the label
    // Q.
    EXPECT_FALSE(holds(toQ(), z, nullptr));
    // The first node pattern is anonymous: the search starts at b.
    auto fromP = [] { return pattern({{nullptr, "P"}, {nullptr, nullptr, 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(fromP(), nullptr, y));
    EXPECT_TRUE(holds(fromP(), nullptr, z));
    // No link leads into x, so the backward step from b finds no candidate for the first node.
    EXPECT_FALSE(holds(fromP(), nullptr, x));
    // u is NULL in the record, so it matches anything; v has no column at all.
    auto uToB = [] { return pattern({{"u", nullptr}, {nullptr, "KNOWS", 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(uToB(), nullptr, z));
    EXPECT_FALSE(holds(uToB(), nullptr, x));
    auto vToB = [] { return pattern({{"v", nullptr}, {nullptr, nullptr, 1}, {"b", nullptr}}); };
    EXPECT_TRUE(holds(vToB(), nullptr, y));
    // Chains through an unbound middle node.
    auto twoSteps = [] {
        return pattern({{"a", nullptr}, {nullptr, "KNOWS", 1}, {"m", nullptr}, {nullptr, "LIKES", 1}, {"b", "Q"}});
    };
    EXPECT_TRUE(holds(twoSteps(), x, z));
    // The only link leaving y is a LIKES link, so the first KNOWS step fails at once. From x the
    // chain runs over y to z.
    EXPECT_FALSE(holds(twoSteps(), y, z));
    mem.expectBalanced();
}

TEST_F(WherePattern, FalseWithoutAnAnchorOrForTheWrongKind) {
    korvetest::MemoryBaseline mem;
    // The graph does contain such a link, from y to z. The result is still false, because no
    // element of the pattern is tied to a bound variable from which the search could start.
    EXPECT_FALSE(holds(pattern({{nullptr, "P"}, {nullptr, nullptr, 1}, {nullptr, "Q"}}), x, y));
    EXPECT_FALSE(holds(pattern({{"a", nullptr}, {"b", nullptr, 1}, {nullptr, nullptr}}), x, y));  // b is a node
    EXPECT_FALSE(holds(pattern({{"r", nullptr}, {nullptr, nullptr, 1}, {"b", nullptr}}), x, y, xy));  // r is a link
    EXPECT_FALSE(holds(pattern({}), x, y));
    WhereValue *v = evaluate_pattern_expression(nullptr, nullptr, columns);
    EXPECT_FALSE(where_value_truth(v));
    where_value_free(v);
    mem.expectBalanced();
}

// ---- Filter ------------------------------------------------------------------

TEST(WhereFilter, KeepsMatchingRecordsInOrder) {
    korvetest::MemoryBaseline mem;
    {
        Db db;
        std::vector<cNode *> nodes;
        // Against n.age > 30 the numbers 40, 31 and 50 pass, while 20 fails and 30 fails because
        // the comparison is strict. The node added next has the text "99", which does not match a
        // number.
        for (int age : {40, 20, 31, 30, 50}) nodes.push_back(db.node({"P"}, {{"age", age}}));
        nodes.push_back(db.node({"P"}, {{"age", std::string("99")}}));
        list *cols = makeColumns({{"n", VO_NODE}});
        list *records = matchRecordListCreate();
        for (cNode *n : nodes) listAddNodeTail(records, makeRecord({n}));

        Expr where(compare(prop("n", "age"), COP_GT, num(30)));
        list *kept = filter_results_by_where(records, cols, where.e);
        ASSERT_NE(kept, records);
        // The input list is emptied but remains allocated, and the matching records are in the new
        // list. The caller therefore has to release both.
        EXPECT_EQ(listLength(records), 0u);
        std::vector<int> ages;
        for (listNode *ln = listFirst(kept); ln; ln = listNextNode(ln)) {
            // Each record holds the node as its first value, and age is the node's only property,
            // so taking the first entry is enough at both levels.
            auto *n = static_cast<cNode *>(listNodeValue(listFirst(static_cast<list *>(listNodeValue(ln)))));
            ages.push_back(static_cast<pkv *>(listNodeValue(listFirst(n->kvls)))->value.int_val);
        }
        EXPECT_EQ(ages, (std::vector<int>{40, 31, 50}));
        listRelease(records);
        listRelease(kept);

        // Missing arguments filter nothing.
        list *again = matchRecordListCreate();
        listAddNodeTail(again, makeRecord({nodes[0]}));
        // The input list itself comes back, not a copy. A caller must compare the pointers before
        // releasing, as releasing both here would free one list twice.
        EXPECT_EQ(filter_results_by_where(again, cols, nullptr), again);
        EXPECT_EQ(filter_results_by_where(again, nullptr, where.e), again);
        EXPECT_EQ(listLength(again), 1u);
        EXPECT_EQ(filter_results_by_where(nullptr, cols, where.e), nullptr);
        listRelease(again);
        listRelease(cols);
    }
    mem.expectBalanced();
}

// Dropped records take their paths with them; a path that a kept record
// shares stays alive (released later with the kept records).
TEST(WhereFilter, ReleasesPathsOfDroppedRecordsOnce) {
    korvetest::MemoryBaseline mem;
    {
        Db db;
        cNode *a = db.node({"P"}, {{"age", 40}});
        cNode *b = db.node({"P"}, {{"age", 10}});
        cNode *c = db.node({"P"}, {{"age", 12}});
        cLink *ab = db.link(a, b, "R");
        list *cols = makeColumns({{"n", VO_NODE}, {"p", VO_PATH}});
        // Both paths are plain lists that no record frees by itself, since makeRecord sets no free
        // method. Whether they are released is thus up to the filter and this test.
        list *sharedPath = makeRecord({a, ab, b});
        list *ownPath = makeRecord({b});
        list *records = matchRecordListCreate();
        listAddNodeTail(records, makeRecord({a, sharedPath}));  // kept
        listAddNodeTail(records, makeRecord({b, sharedPath}));  // dropped, path shared with the kept one
        listAddNodeTail(records, makeRecord({c, ownPath}));     // dropped with its own path
        listAddNodeTail(records, makeRecord({b, ownPath}));     // dropped, same path again
        listAddNodeTail(records, makeRecord({c, nullptr}));     // dropped, no path

        Expr where(compare(prop("n", "age"), COP_GT, num(30)));
        // Record one is kept and four are dropped. ownPath occurs in two of the dropped records
        // and must be released once, not twice; sharedPath also occurs in a dropped record but
        // must survive for the kept one.
        list *kept = filter_results_by_where(records, cols, where.e);
        ASSERT_EQ(listLength(kept), 1u);
        auto *record = static_cast<list *>(listNodeValue(listFirst(kept)));
        EXPECT_EQ(listNodeValue(listLast(record)), sharedPath);
        EXPECT_EQ(listLength(sharedPath), 3u);  // still alive
        listRelease(records);
        // The test releases this path because the kept record only borrows it. ownPath gets no
        // such call, since the filter has already freed it, and the balance check would reveal a
        // leak.
        listRelease(sharedPath);
        listRelease(kept);
        listRelease(cols);
    }
    mem.expectBalanced();
}

// The node lacks the property, and NOT of a missing value is false, so the record is dropped. With
// nothing kept the filter returns an empty list, not NULL, which still has to be released.
TEST(WhereFilter, NothingKept) {
    korvetest::MemoryBaseline mem;
    {
        Db db;
        cNode *a = db.node({"P"});
        list *cols = makeColumns({{"n", VO_NODE}});
        list *records = matchRecordListCreate();
        listAddNodeTail(records, makeRecord({a}));
        Expr where(notE(prop("n", "missing")));
        list *kept = filter_results_by_where(records, cols, where.e);
        EXPECT_EQ(listLength(kept), 0u);
        listRelease(records);
        listRelease(kept);
        listRelease(cols);
    }
    mem.expectBalanced();
}

}  // namespace
