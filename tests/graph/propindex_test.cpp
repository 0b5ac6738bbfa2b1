// Property indexes against the label scan they stand in for: random graphs
// and random write sequences (fixed seeds), seeks compared with a filtered
// scan of the label's node list, plus the value order and the index's life
// cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/zmalloc.h"
#include "graph_fixture.h"
#include "graph/graphdb.h"
#include "graph/pattern_match.h"
#include "graph/propindex.h"
#include "temporal/codec.h"
#include "temporal/operations.h"

namespace {

using graphtest::makeLabels;
using graphtest::TestDb;

// Owned stand-alone values to compare and probe with.
struct Val {
    // The wrapper takes over a record from one of the builders below and frees it at scope end.
    // Copying is deleted because two wrappers around one pointer would free it twice.
    pkv *kv;
    explicit Val(pkv *v) : kv(v) {}
    ~Val() { pkvFree(kv); }
    Val(const Val &) = delete;
    Val &operator=(const Val &) = delete;
};
pkv *intV(int v) { return pkvCreateInt(nullptr, v); }
pkv *floatV(double v) { return pkvCreateFloat(nullptr, v); }
pkv *strV(const char *s) { return pkvCreateStr(nullptr, sdsnew(s)); }
pkv *boolV(bool b) { return pkvCreateBool(nullptr, b); }
// An empty vector still allocates room for one element, so zmalloc is not asked for zero bytes,
// while the count passed on remains 0.
pkv *intsV(std::vector<int64_t> v) {
    auto *a = static_cast<int64_t *>(zmalloc(sizeof(int64_t) * (v.empty() ? 1 : v.size())));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return pkvCreateIntArray(nullptr, a, static_cast<uint32_t>(v.size()));
}

// Unlike a factory, this encodes at once and returns a record the caller must release, either with
// pkvFree or by wrapping it in Val.
pkv *temporalV(korve::temporal::Type type, const char *text) {
    std::string bytes;
    korve::temporal::encode(korve::temporal::parse(type, text), bytes);
    return pkvCreateTemporal(nullptr, sdsnewlen(bytes.data(), bytes.size()));
}
pkv *dateV(const char *text) { return temporalV(korve::temporal::Type::Date, text); }
pkv *timeV(const char *text) { return temporalV(korve::temporal::Type::Time, text); }
pkv *dateTimeV(const char *text) { return temporalV(korve::temporal::Type::DateTime, text); }
pkv *durationV(const char *text) { return temporalV(korve::temporal::Type::Duration, text); }
// This is a range test on the enumerators, so it depends on the array types staying next to each
// other in DataType.
bool isList(const pkv *v) { return v->type >= VO_STRING_ARRY && v->type <= VO_FLOAT_ARRY; }

TEST(PropValueOrder, KindsThenValues) {
    // Ascending; equal neighbours are marked.
    struct Step {
        pkv *v;
        bool equalToPrevious;
    };
    // The kinds rise from arrays through dates, times, date-times, durations, strings and booleans
    // to numbers, with NaN last. Arrays compare element by element and then by length, giving [] <
    // [1] < [1,2] < [2]. 12:00+01:00 and 11:00Z are one instant and therefore tie, as do -5 and
    // -5.0.
    std::vector<Step> steps = {
        {intsV({}), false},      {intsV({1}), false},   {intsV({1, 2}), false}, {intsV({2}), false},
        // Temporal types apart, in their own order; times and date-times by instant.
        {dateV("-2000-01-01"), false}, {dateV("2024-01-31"), false},
        {timeV("10:00Z"), false}, {timeV("12:00+01:00"), false}, {timeV("11:00Z"), true},
        {dateTimeV("2024-07-01T12:00+02:00[Europe/Berlin]"), false}, {dateTimeV("2024-07-01T10:00Z"), true},
        {dateTimeV("2024-07-01T10:00:00.000000001Z"), false},
        {durationV("PT1H"), false}, {durationV("P1D"), false}, {durationV("P1M"), false},
        {strV(""), false},       {strV("a"), false},    {strV("ab"), false},    {strV("b"), false},
        {boolV(false), false},   {boolV(true), false},  {floatV(-1e300), false}, {intV(-5), false},
        {floatV(-5.0), true},    {floatV(-4.5), false}, {intV(0), false},       {floatV(0.0), true},
        {intV(2147483647), false}, {floatV(1e300), false}, {floatV(std::nan("")), false},
    };
    // Comparing every step with every other, itself included, also checks that swapping the
    // arguments flips the sign and that the order holds between distant steps, not just
    // neighbours.
    for (size_t i = 0; i < steps.size(); i++) {
        for (size_t j = 0; j < steps.size(); j++) {
            int c = propValueCompare(steps[i].v, steps[j].v);
            // The rank of a step: steps equal to their predecessor share it.
            auto rank = [&](size_t k) {
                // The rank counts the steps after the first that are not marked equal. Index 7,
                // 12:00+01:00, has rank 7; index 8, 11:00Z, is marked equal and keeps rank 7;
                // index 9 moves on to 8.
                size_t r = 0;
                for (size_t m = 1; m <= k; m++) r += steps[m].equalToPrevious ? 0 : 1;
                return r;
            };
            int want = rank(i) < rank(j) ? -1 : rank(i) > rank(j) ? 1 : 0;
            // The result is reduced to its sign before the comparison, so propValueCompare is free
            // to return any negative or positive number.
            EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, want) << "steps " << i << " and " << j;
        }
    }
    for (Step &s : steps) pkvFree(s.v);
}

// A random database with one indexed label and random writes, checked
// against scans after every write.
class RandomIndexed : public ::testing::Test {
protected:
    TestDb t;
    // With a fixed seed a failing step comes back on the next run. The mapping done by
    // uniform_int_distribution is up to the standard library, so another library may produce a
    // different sequence.
    std::mt19937 rng{12345};
    // Both stay null until the test body has interned them; checkPatternStart puts these pointers
    // into its pattern node and must not run earlier.
    sds keyK = nullptr;   // interned key "k"
    sds labelL = nullptr;  // interned label "L"

    // Yields 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    pkv *randomValue() {
        // The pool of values is small on purpose of collisions: equal values on several nodes, and
        // probes that hit, are what the seeks need to be tested on.
        switch (pick(7)) {
            case 0: return intV(pick(7) - 3);
            // Gives -3.0 to 3.0 in steps of 0.5, so a draw of 12 becomes 3.0 and equals the
            // integer 3 from the case above, while 11 becomes 2.5 and falls between two integers.
            case 1: return floatV((pick(13) - 6) / 2.0);
            case 2: {
                // The 0xff bytes sort above every other byte, so no larger byte can mark the end
                // of a prefix that ends in one.
                const char *words[] = {"", "a", "ab", "abc", "b", "ba", "a\xff", "a\xff\xff", "\xff"};
                return strV(words[pick(9)]);
            }
            case 3: return boolV(pick(2));
            case 4: return floatV(std::nan(""));
            case 5: {
                // Equal instants under other offsets, and a second type.
                const char *times[] = {"2024-01-01T00:00Z", "2024-01-01T01:00+01:00", "2024-01-01T00:00:01Z",
                                       "2023-12-31T23:00Z"};
                return pick(3) ? dateTimeV(times[pick(4)]) : dateV(pick(2) ? "2024-01-01" : "2023-12-31");
            }
            default: return intsV({pick(3), pick(3)});
        }
    }

    // Takes a snapshot of the node pointers in list order. It goes stale with the next deletion,
    // so write() collects a new one each time.
    std::vector<cNode *> live() {
        std::vector<cNode *> out;
        for (listNode *ln = listFirst(t.db->cl->nlist); ln; ln = listNextNode(ln))
            out.push_back(static_cast<cNode *>(listNodeValue(ln)));
        return out;
    }

    // Returns null while the label has no entry; scan() treats that as an empty list.
    lmList *labelEntry(const char *name) {
        for (listNode *ln = listFirst(t.db->lmLists); ln; ln = listNextNode(ln)) {
            auto *lm = static_cast<lmList *>(listNodeValue(ln));
            if (std::strcmp(lm->label, name) == 0) return lm;
        }
        return nullptr;
    }

    // About three nodes in four get L, one in three gets M and one in five has no k, so the index
    // also has to cope with nodes outside its label and nodes without a value.
    void addNode() {
        list *labels = makeLabels({});
        if (pick(4)) listAddNodeTail(labels, sdsnew("L"));
        if (pick(3) == 0) listAddNodeTail(labels, sdsnew("M"));
        list *props = listCreate();
        listSetFreeMethod(props, pkvFreeHook);
        if (pick(5)) {
            pkv *v = randomValue();
            v->key = sdsnew("k");
            listAddNodeTail(props, v);
        }
        // The node is built in a temporary list and joined to the database from there. Releasing
        // that list afterwards leaves the node alive, since later writes pick it again.
        clist *c = clistCreate();
        clistAddNode(c, cNodeCreate(labels, props, 0));
        graphDbJoinClist(t.db, c);
        clistRelease(c);
    }

    void write() {
        std::vector<cNode *> nodes = live();
        // With no node left only an insertion is possible, which also keeps pick() from being
        // called with 0 below. Otherwise the cases are weighted: replacing k takes two of the
        // seven draws.
        int op = nodes.empty() ? 0 : pick(7);
        cNode *n = nodes.empty() ? nullptr : nodes[pick(static_cast<int>(nodes.size()))];
        switch (op) {
            case 0: addNode(); break;
            case 1:
            case 2: {  // set or replace k
                if (!n->kvls) {
                    n->kvls = listCreate();
                    listSetFreeMethod(n->kvls, pkvFreeHook);
                }
                pkv *v = randomValue();
                // The key is interned because this property list uses pkvFreeHook, which does not
                // release keys.
                v->key = graphDbUniKeyName(t.db, sdsnew("k"));
                pkvListSet(n->kvls, v);
                // The index is told after the change, when the old record is already gone from the
                // list, so it cannot learn the previous value from the node.
                graphDbNodePropertyChanged(t.db, n, "k");
                break;
            }
            case 3:
                // The node may have no k at all; the notification is sent regardless and must then
                // change nothing.
                if (n->kvls) pkvListRemove(n->kvls, graphDbUniKeyName(t.db, sdsnew("k")));
                graphDbNodePropertyChanged(t.db, n, "k");
                break;
            case 4: {  // label L added (moves the node to the end of L's list)
                sds l = graphDbUniLabel(t.db, sdsnew("L"));
                if (!n->labels) n->labels = listCreate();
                cNodeSetLabel(n, l);
                // The draw may hit a node that already carries L. Its place in the list still
                // changes, and later seeks have to return it in the new place.
                lmListAddNode(labelEntry("L"), n);
                break;
            }
            case 5:
                // The label comes off the node only if L's list really held it, which keeps the
                // node's labels and the list in step.
                if (lmListRemoveNode(labelEntry("L"), n)) cNodeRemoveLabel(n, "L");
                break;
            // After this call n may no longer be used; nothing follows it in this function.
            default: clistDeleteNode(t.db, n, 1); break;
        }
    }

    // The nodes of L's list, in order, whose k satisfies want.
    template <typename Want>
    std::vector<cNode *> scan(Want want) {
        std::vector<cNode *> out;
        lmList *lm = labelEntry("L");
        if (!lm) return out;
        // An equal but not interned key will do, because pkvListGet also compares by text.
        sds k = sdsnew("k");
        for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) {
            auto *n = static_cast<cNode *>(listNodeValue(ln));
            const pkv *kv = pkvListGet(n->kvls, k);
            if (kv && want(kv)) out.push_back(n);
        }
        sdsfree(k);
        return out;
    }

    static std::vector<cNode *> toVector(ZVec<cNode *> &z) {
        std::vector<cNode *> out;
        for (size_t i = 0; i < z.size(); i++) out.push_back(z[i]);
        return out;
    }

    // Tells whether two values can lie in one range. Integers and floats share a kind, booleans
    // are apart from them, and each temporal type is its own kind; the offset of 10 keeps those
    // clear of the fixed numbers 0 to 3.
    static bool sameKind(const pkv *a, const pkv *b) {
        auto kind = [](const pkv *v) {
            switch (v->type) {
                case VO_INT:
                case VO_FLOAT: return 3;
                case VO_BOOL: return 2;
                case VO_STRING: return 1;
                case VO_TEMPORAL: {
                    std::string_view bytes(v->value.temporal_val, sdslen(v->value.temporal_val));
                    return 10 + static_cast<int>(korve::temporal::typeOf(korve::temporal::decode(bytes)));
                }
                default: return 0;
            }
        };
        return kind(a) == kind(b);
    }
    // NaN has a place in the value order, after the numbers, yet no seek may return it. The
    // reference conditions therefore exclude it by hand.
    static bool nan(const pkv *v) { return v->type == VO_FLOAT && std::isnan(v->value.float_val); }

    // A count the index gives (true) must be the size of the seek it stands for.
    static void expectCount(bool counted, size_t count, const ZVec<cNode *> &seek) {
        // A refused count is already a failure here, since the random data holds no string without
        // text. The number is compared only when the index gave one.
        EXPECT_TRUE(counted);
        if (counted) EXPECT_EQ(count, seek.size());
    }

    // Results are compared as ordered vectors, so a seek must deliver nodes in the order of the
    // label's list and not in the order of their values.
    void checkSeeks(const PropIndex *idx) {
        for (int probe = 0; probe < 6; probe++) {
            Val p(randomValue());
            const pkv *probes[] = {p.kv};
            ZVec<cNode *> got;
            propIndexSeekEqual(idx, probes, 1, got);
            size_t n = 0;
            expectCount(propIndexCountEqual(idx, probes, 1, &n), n, got);
            EXPECT_EQ(toVector(got), scan([&](const pkv *kv) {
                          return !nan(p.kv) && !nan(kv) && propValueCompare(kv, p.kv) == 0;
                      }));

            Val q(randomValue());
            // The first value is listed twice, and p and q may also be equal. A node must still
            // appear once, as it does in the scan.
            const pkv *two[] = {p.kv, q.kv, p.kv};
            ZVec<cNode *> in;
            propIndexSeekEqual(idx, two, 3, in);
            expectCount(propIndexCountEqual(idx, two, 3, &n), n, in);
            EXPECT_EQ(toVector(in), scan([&](const pkv *kv) {
                          return !nan(kv) && ((!nan(p.kv) && propValueCompare(kv, p.kv) == 0) ||
                                              (!nan(q.kv) && propValueCompare(kv, q.kv) == 0));
                      }));

            bool loIn = pick(2), hiIn = pick(2);
            ZVec<cNode *> range;
            // The bounds are random, so they may be reversed or of different kinds, and both must
            // give nothing. Between the string "a" and the number 0 the value order has other
            // strings and the booleans, but such a range selects none of them.
            propIndexSeekRange(idx, p.kv, loIn, q.kv, hiIn, range);
            expectCount(propIndexCountRange(idx, p.kv, loIn, q.kv, hiIn, &n), n, range);
            EXPECT_EQ(toVector(range), scan([&](const pkv *kv) {
                          if (nan(p.kv) || nan(q.kv) || nan(kv) || !sameKind(p.kv, q.kv) || !sameKind(kv, p.kv))
                              return false;
                          int lo = propValueCompare(kv, p.kv), hi = propValueCompare(kv, q.kv);
                          return (loIn ? lo >= 0 : lo > 0) && (hiIn ? hi <= 0 : hi < 0);
                      }));

            ZVec<cNode *> above;
            // An open end stops at the edge of the bound's kind: above "b" come only strings,
            // although booleans and numbers sort higher, and above 2 come only numbers, without
            // NaN.
            propIndexSeekRange(idx, p.kv, loIn, nullptr, false, above);
            expectCount(propIndexCountRange(idx, p.kv, loIn, nullptr, false, &n), n, above);
            ZVec<cNode *> below;
            propIndexSeekRange(idx, nullptr, false, q.kv, hiIn, below);
            expectCount(propIndexCountRange(idx, nullptr, false, q.kv, hiIn, &n), n, below);
            EXPECT_EQ(toVector(below), scan([&](const pkv *kv) {
                          if (nan(q.kv) || nan(kv) || !sameKind(kv, q.kv)) return false;
                          int hi = propValueCompare(kv, q.kv);
                          return hiIn ? hi <= 0 : hi < 0;
                      }));
            EXPECT_EQ(toVector(above), scan([&](const pkv *kv) {
                          if (nan(p.kv) || nan(kv) || !sameKind(kv, p.kv)) return false;
                          int lo = propValueCompare(kv, p.kv);
                          return loIn ? lo >= 0 : lo > 0;
                      }));

            // The loose comparisons of patterns and WHERE: numbers and
            // booleans as numbers, strings with strings.
            const PropCompare ops[] = {PropCompare::Equal, PropCompare::Less, PropCompare::LessEqual,
                                       PropCompare::Greater, PropCompare::GreaterEqual, PropCompare::StartsWith};
            PropCompare op = ops[pick(6)];
            // Models the looser comparison, which differs from propValueCompare: Equal against 1
            // accepts 1, 1.0 and true, and true is Less than 1.5, whereas the value order puts all
            // booleans below all numbers.
            auto loose = [&](const pkv *kv, const pkv *v) {
                auto numeric = [](const pkv *x) { return x->type == VO_INT || x->type == VO_FLOAT || x->type == VO_BOOL; };
                auto number = [](const pkv *x) {
                    return x->type == VO_INT ? x->value.int_val : x->type == VO_FLOAT ? x->value.float_val
                                                                                      : (x->value.bool_val ? 1.0 : 0.0);
                };
                int c;
                if (numeric(kv) && numeric(v)) {
                    if (op == PropCompare::StartsWith) return false;
                    double a = number(kv), b = number(v);
                    if (std::isnan(a) || std::isnan(b)) return false;
                    c = a < b ? -1 : a > b ? 1 : 0;
                } else if (kv->type == VO_STRING && v->type == VO_STRING) {
                    if (op == PropCompare::StartsWith) return std::strncmp(kv->value.str_val, v->value.str_val,
                                                                           std::strlen(v->value.str_val)) == 0;
                    c = std::strcmp(kv->value.str_val, v->value.str_val);
                } else {
                    // Temporal values and arrays satisfy no loose comparison, not even Equal with
                    // themselves; arrays come in only through the lists flag.
                    return false;
                }
                switch (op) {
                    case PropCompare::Equal: return c == 0;
                    case PropCompare::Less: return c < 0;
                    case PropCompare::LessEqual: return c <= 0;
                    case PropCompare::Greater: return c > 0;
                    // Only GreaterEqual gets here, as StartsWith has returned in both branches
                    // above.
                    default: return c >= 0;
                }
            };
            const pkv *both[] = {p.kv, q.kv};
            bool lists = pick(2);
            ZVec<cNode *> viaLoose;
            // The seek must refuse the whole request if one value is unsuitable: a temporal or an
            // array for any comparison, or a number among the values of StartsWith. This relies on
            // the plain types coming first in DataType, up to VO_BOOL.
            bool servable = p.kv->type <= VO_BOOL && q.kv->type <= VO_BOOL &&
                            (op != PropCompare::StartsWith || (p.kv->type == VO_STRING && q.kv->type == VO_STRING));
            ASSERT_EQ(propIndexSeekLoose(idx, op, both, 2, lists, viaLoose), servable);
            if (servable)
                EXPECT_EQ(toVector(viaLoose), scan([&](const pkv *kv) {
                              // The values are alternatives, and with lists set each node holding
                              // an array is added whatever the comparison, so that the caller can
                              // judge it.
                              return loose(kv, p.kv) || loose(kv, q.kv) || (lists && isList(kv));
                          }));

            // The empty prefix selects all strings, "a\xff" selects "a\xff" and "a\xff\xff", and
            // "c" and "\xff\xff" match none of the generated words.
            const char *prefixes[] = {"", "a", "ab", "b", "c", "a\xff", "\xff", "\xff\xff"};
            const char *prefix = prefixes[pick(8)];
            ZVec<cNode *> starts;
            propIndexSeekPrefix(idx, prefix, std::strlen(prefix), starts);
            expectCount(propIndexCountPrefix(idx, prefix, std::strlen(prefix), &n), n, starts);
            EXPECT_EQ(toVector(starts), scan([&](const pkv *kv) {
                          return kv->type == VO_STRING && std::strncmp(kv->value.str_val, prefix, std::strlen(prefix)) == 0;
                      }));
        }
    }

    // A pattern node (:L {k: v}) finds, through the index, the rows the label
    // scan finds, in the same order.
    void checkPatternStart() {
        Val v(randomValue());
        // Arrays end the check here, so it covers single values only.
        if (isList(v.kv)) return;
        cNode *p = cNodeCreate(makeLabels({}), listCreate(), CLIST_ANY_ID);
        listSetFreeMethod(p->kvls, pkvFreeHook);
        listAddNodeTail(p->labels, labelL);
        // The pattern gets its own copy of the value because v frees the original. The key is the
        // shared interned one, which pkvFreeHook leaves alone when the pattern is freed.
        pkv *pv = pkvDup(v.kv);
        pv->key = keyK;
        listAddNodeTail(p->kvls, pv);
        std::vector<cNode *> viaIndex, viaScan;
        // Candidates may include nodes that do not match. Filtering both sides with isNodeMatch
        // compares the final rows and their order, not how many candidates were offered.
        forEachStartCandidate(t.db, p, [&](cNode *c) {
            if (isNodeMatch(c, p)) viaIndex.push_back(c);
        });
        lmList *lm = labelEntry("L");
        for (listNode *ln = listFirst(lm->nlist); ln; ln = listNextNode(ln)) {
            auto *c = static_cast<cNode *>(listNodeValue(ln));
            if (isNodeMatch(c, p)) viaScan.push_back(c);
        }
        EXPECT_EQ(viaIndex, viaScan);
        cNodeFree(p);
    }
};

TEST_F(RandomIndexed, SeeksEqualFilteredScansThroughRandomWrites) {
    // These nodes exist before the index, so its creation has to pick up existing values; later
    // ones reach it through the writes.
    for (int i = 0; i < 40; i++) addNode();
    labelL = graphDbUniLabel(t.db, sdsnew("L"));
    keyK = graphDbUniKeyName(t.db, sdsnew("k"));
    ASSERT_TRUE(graphDbCreateIndex(t.db, "L", "k"));
    ASSERT_FALSE(graphDbCreateIndex(t.db, "L", "k"));
    const PropIndex *idx = graphDbFindIndex(t.db, "L", "k");
    ASSERT_NE(idx, nullptr);
    for (int step = 0; step < 400; step++) {
        write();
        // Checks run after the first write and then after every tenth. The last one in the loop
        // follows step 390, and the call after the loop covers the remaining nine.
        if (step % 10 == 0) {
            checkSeeks(idx);
            checkPatternStart();
        }
    }
    checkSeeks(idx);
    // The entry count follows the writes: one per listed node with a value.
    EXPECT_EQ(propIndexSize(idx), scan([](const pkv *kv) { return pkvIsStoredType(kv->type); }).size());
}

// A string record without text reads as null, which no comparison selects:
// the index cannot count strings while it holds one, and counts the rest.
TEST(PropIndexCounts, AStringWithoutTextLeavesStringCountsToTheScan) {
    TestDb t;
    t.node({"P"}, {{"s", std::string("a")}});
    t.node({"P"}, {{"s", 1}});
    cNode *textless = t.node({"P"}, {{"s", std::string("")}});
    ASSERT_TRUE(graphDbCreateIndex(t.db, "P", "s"));
    const PropIndex *idx = graphDbFindIndex(t.db, "P", "s");
    Val a(strV("a")), one(intV(1));
    const pkv *probeA[] = {a.kv}, *probeOne[] = {one.kv};
    size_t n = 0;
    // An empty prefix covers all strings, here "a" and "", but not the integer, hence 2.
    EXPECT_TRUE(propIndexCountPrefix(idx, "", 0, &n));
    EXPECT_EQ(n, 2u);

    auto *kv = static_cast<pkv *>(listNodeValue(listFirst(textless->kvls)));
    // The text is removed behind the index's back, so the notification below is what makes it
    // notice the change.
    sdsfree(kv->value.str_val);
    kv->value.str_val = nullptr;
    graphDbNodePropertyChanged(t.db, textless, "s");
    EXPECT_FALSE(propIndexCountPrefix(idx, "", 0, &n));
    EXPECT_FALSE(propIndexCountEqual(idx, probeA, 1, &n));
    EXPECT_FALSE(propIndexCountRange(idx, a.kv, true, nullptr, false, &n));
    // The refusal is limited to strings: the number 1 is still counted while the record without
    // text is present.
    EXPECT_TRUE(propIndexCountEqual(idx, probeOne, 1, &n));
    EXPECT_EQ(n, 1u);

    // Given text again, it counts as any string.
    kv->value.str_val = sdsnew("ab");
    graphDbNodePropertyChanged(t.db, textless, "s");
    EXPECT_TRUE(propIndexCountPrefix(idx, "a", 1, &n));
    EXPECT_EQ(n, 2u);
}

TEST(PropIndexLifeCycle, LabelCreatedLaterAndDrop) {
    TestDb t;
    ASSERT_TRUE(graphDbCreateIndex(t.db, "Late", "id"));
    // The label does not exist yet: the index waits for it.
    EXPECT_NE(graphDbFindIndex(t.db, "Late", "id"), nullptr);
    t.node({"Late"}, {{"id", std::string("x")}});
    t.node({"Late"}, {{"id", std::string("y")}});
    t.node({"Late"}, {{"id", std::string("x")}});
    const PropIndex *idx = graphDbFindIndex(t.db, "Late", "id");
    EXPECT_EQ(propIndexSize(idx), 3u);
    // Two nodes hold "x" and the lookup returns the earlier one in the label's list. Once that
    // node is deleted, the same call gives the third node.
    EXPECT_EQ(graphDbGetNodeByLbKey(t.db, "Late", "id", "x"), t.nodes[0]);
    EXPECT_EQ(graphDbGetNodeByLbKey(t.db, "Late", "id", "y"), t.nodes[1]);
    EXPECT_EQ(graphDbGetNodeByLbKey(t.db, "Late", "id", "z"), nullptr);
    clistDeleteNode(t.db, t.nodes[0], 1);
    EXPECT_EQ(graphDbGetNodeByLbKey(t.db, "Late", "id", "x"), t.nodes[2]);
    EXPECT_TRUE(graphDbDropIndex(t.db, "Late", "id"));
    EXPECT_FALSE(graphDbDropIndex(t.db, "Late", "id"));
    EXPECT_EQ(graphDbFindIndex(t.db, "Late", "id"), nullptr);
    // The answer is the same without the index, so callers need not know whether one exists.
    EXPECT_EQ(graphDbGetNodeByLbKey(t.db, "Late", "id", "x"), t.nodes[2]);
}

TEST(PropIndexLifeCycle, DroppingReturnsItsMemory) {
    TestDb t;
    for (int i = 0; i < 50; i++) t.node({"P"}, {{"n", i}});
    // Measured after the nodes are in place, so the difference below is due to the index alone.
    // The exact equality after the drop means that no counted byte stays behind.
    size_t before = zmalloc_used_memory();
    ASSERT_TRUE(graphDbCreateIndex(t.db, "P", "n"));
    EXPECT_GT(zmalloc_used_memory(), before);  // entries are counted
    ASSERT_TRUE(graphDbDropIndex(t.db, "P", "n"));
    EXPECT_EQ(zmalloc_used_memory(), before);
}

}  // namespace
