// Property values: the matching rules, rendering, property lists and the
// ownership of copies.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/zmalloc.h"
#include "graph/pkv.h"
#include "temporal/codec.h"
#include "temporal/operations.h"
#include "test_support.h"

namespace {

using Make = std::function<pkv *()>;

// The helpers here return a factory instead of a record, so a table row allocates no record until
// a test calls it, and two calls give two separate records. The key stays null; a test that needs
// one assigns it afterwards.
Make Int(int v) { return [v] { return pkvCreateInt(nullptr, v); }; }
Make Float(double v) { return [v] { return pkvCreateFloat(nullptr, v); }; }
Make Bool(int v) { return [v] { return pkvCreateBool(nullptr, v); }; }
// A null argument gives a record whose text pointer is null, which is not the same value as an
// empty string.
Make Str(const char *v) { return [v] { return pkvCreateStr(nullptr, v ? sdsnew(v) : nullptr); }; }
// The lambda captures pointers, not characters, so the strings passed in must outlive the factory,
// as the literals used here do. The array and its strings are handed over to the record, and
// pkvFree releases them with it.
Make Strs(std::vector<const char *> v) {
    return [v] {
        auto *a = static_cast<sds *>(zmalloc(sizeof(sds) * v.size()));
        for (size_t i = 0; i < v.size(); i++) a[i] = sdsnew(v[i]);
        return pkvCreateStrArray(nullptr, a, static_cast<uint32_t>(v.size()));
    };
}
Make Ints(std::vector<int64_t> v) {
    return [v] {
        auto *a = static_cast<int64_t *>(zmalloc(sizeof(int64_t) * v.size()));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return pkvCreateIntArray(nullptr, a, static_cast<uint32_t>(v.size()));
    };
}
Make Floats(std::vector<double> v) {
    return [v] {
        auto *a = static_cast<double *>(zmalloc(sizeof(double) * v.size()));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return pkvCreateFloatArray(nullptr, a, static_cast<uint32_t>(v.size()));
    };
}
// Parsing waits until the factory runs. The encoded bytes are copied with an explicit length
// because they are binary: a zero byte among them must not end the string.
Make Temporal(korve::temporal::Type type, const char *text) {
    return [type, text] {
        std::string bytes;
        korve::temporal::encode(korve::temporal::parse(type, text), bytes);
        return pkvCreateTemporal(nullptr, sdsnewlen(bytes.data(), bytes.size()));
    };
}
Make DateTime(const char *text) { return Temporal(korve::temporal::Type::DateTime, text); }
// Dates as one temporal array record.
Make Dates(std::vector<const char *> texts) {
    // The encodings are appended to one buffer without separator or count, so the element
    // boundaries have to come from the encoding itself.
    return [texts] {
        std::string bytes;
        for (const char *t : texts) korve::temporal::encode(korve::temporal::parse(korve::temporal::Type::Date, t), bytes);
        return pkvCreateTemporalArray(nullptr, sdsnewlen(bytes.data(), bytes.size()));
    };
}
Make Placeholder(const char *column) { return [column] { return pkvCreatePlaceholder(nullptr, column, VO_INT); }; }
// A record tagged with a result-only kind and an all-zero value.
Make Result(DataType type) {
    // The record is created as an integer and only then retagged, so its value is a plain zero
    // with no storage behind it, whatever the new type says.
    return [type] {
        pkv *kv = pkvCreateInt(nullptr, 0);
        kv->type = type;
        return kv;
    };
}

// The two sides are not interchangeable: stored is the first argument of isPkvMatch and pattern
// the second, and the array rule can answer differently when they are swapped.
struct MatchCase {
    const char *name;
    Make stored;
    Make pattern;
    int expected;
};

TEST(PkvMatch, ValueRules) {
    // The array rows fix a one-way rule: the lengths must agree and each stored element must equal
    // some pattern element, without pairing them off. Stored [a,a] against [a,b] finds a twice and
    // gives 1; stored [a,b] against [a,a] finds nothing for b and gives 0. Numbers compare across
    // int, float and bool, where a bool holding 7 counts as 1.
    const MatchCase cases[] = {
        {"int equals float", Int(3), Float(3.0), 1},
        {"int is not a string", Int(3), Str("3"), 0},
        {"true equals 1", Bool(1), Int(1), 1},
        {"non-zero bool equals 1.0", Bool(7), Float(1.0), 1},
        {"false equals 0", Bool(0), Int(0), 1},
        {"false equals 0.0", Bool(0), Float(0.0), 1},
        {"false is not 1", Bool(0), Int(1), 0},
        {"float inequality", Float(2.5), Float(2.25), 0},
        {"strings equal", Str("Ann"), Str("Ann"), 1},
        {"strings are case-sensitive", Str("Ann"), Str("ann"), 0},
        {"prefix is not equal", Str("Ann"), Str("An"), 0},
        {"both strings NULL", Str(nullptr), Str(nullptr), 1},
        {"one string NULL", Str(nullptr), Str("x"), 0},
        {"string array ignores order", Strs({"y", "x"}), Strs({"x", "y"}), 1},
        {"string array length differs", Strs({"x", "y", "z"}), Strs({"x", "y"}), 0},
        {"stored [a,a] matches [a,b]", Strs({"a", "a"}), Strs({"a", "b"}), 1},
        {"stored [a,b] does not match [a,a]", Strs({"a", "b"}), Strs({"a", "a"}), 0},
        {"int array ignores order", Ints({1, 2}), Ints({2, 1}), 1},
        {"int array differs", Ints({1, 2}), Ints({1, 3}), 0},
        {"int array against float array", Ints({1, 2}), Floats({2.0, 1.0}), 1},
        {"float array against int array", Floats({1.5, 2.0}), Ints({2, 1}), 0},
        {"NaN equals nothing", Floats({NAN}), Floats({NAN}), 0},
        {"empty arrays", Ints({}), Floats({}), 1},
        {"scalar against array", Int(1), Ints({1}), 0},
        {"string against string array", Str("a"), Strs({"a"}), 0},
        {"placeholders never match", Placeholder("c"), Placeholder("c"), 0},
        {"date-times by instant", DateTime("2024-01-01T01:00+01:00"), DateTime("2024-01-01T00:00Z"), 1},
        {"date-times apart", DateTime("2024-01-01T01:00Z"), DateTime("2024-01-01T00:00Z"), 0},
        {"a date is not a date-time", Temporal(korve::temporal::Type::Date, "2024-01-01"),
         DateTime("2024-01-01T00:00Z"), 0},
        {"a date is not its text", Temporal(korve::temporal::Type::Date, "2024-01-01"), Str("2024-01-01"), 0},
        {"date arrays ignore order", Dates({"2024-01-01", "2024-01-02"}), Dates({"2024-01-02", "2024-01-01"}), 1},
        {"date arrays differ", Dates({"2024-01-01", "2024-01-02"}), Dates({"2024-01-01", "2024-01-03"}), 0},
        {"a date array is not its date", Dates({"2024-01-01"}), Temporal(korve::temporal::Type::Date, "2024-01-01"), 0},
        {"result-only kinds never match", Result(VO_NODE), Result(VO_NODE), 0},
        {"a result value is no number", Result(VO_PKV), Int(0), 0},
    };
    for (const auto &c : cases) {
        // Each row gets its own fresh pair, so releasing both at the end of the pass cannot
        // disturb a later row. The keys are null, which is why pkvFree is enough here.
        pkv *a = c.stored();
        pkv *b = c.pattern();
        EXPECT_EQ(isPkvMatch(a, b), c.expected) << c.name;
        pkvFree(a);
        pkvFree(b);
    }
    pkv *one = pkvCreateInt(nullptr, 1);
    // Null is a value of its own to the matcher: it matches null and nothing else, on either side.
    EXPECT_EQ(isPkvMatch(nullptr, nullptr), 1);
    EXPECT_EQ(isPkvMatch(one, nullptr), 0);
    EXPECT_EQ(isPkvMatch(nullptr, one), 0);
    pkvFree(one);
}

// A property list owning its records and keys, for list tests.
struct Props {
    list *l = listCreate();
    // The deep hook also releases the keys, which pkvFree leaves alone. It is needed because add()
    // makes a private copy of the key for each record.
    Props() { listSetFreeMethod(l, pkvDeepFreeHook); }
    ~Props() { listRelease(l); }
    Props &add(const char *key, Make value) {
        pkv *kv = value();
        kv->key = sdsnew(key);
        listAddNodeTail(l, kv);
        return *this;
    }
};

TEST(PkvListMatch, PatternListRules) {
    // The baseline is taken before the lists exist, and the inner block ends before the balance
    // check so that the Props destructors have already released everything they own.
    korvetest::MemoryBaseline memory;
    {
        Props stored, pattern, wrong, missing, empty;
        stored.add("name", Str("Ann")).add("age", Int(30)).add("w", Float(1.5));
        // The pattern reverses the order, omits w and gives the age as 30.0 against a stored
        // integer 30, so list matching has to look up by key and compare numbers across types.
        pattern.add("age", Float(30.0)).add("name", Str("Ann"));
        wrong.add("name", Str("Ann")).add("age", Int(31));
        missing.add("city", Str("Oslo"));

        EXPECT_EQ(isPkvListMatch(stored.l, pattern.l), 1) << "order and extra stored properties do not matter";
        EXPECT_EQ(isPkvListMatch(stored.l, wrong.l), 0);
        EXPECT_EQ(isPkvListMatch(stored.l, missing.l), 0);
        EXPECT_EQ(isPkvListMatch(stored.l, empty.l), 1);
        EXPECT_EQ(isPkvListMatch(stored.l, nullptr), 1);
        EXPECT_EQ(isPkvListMatch(nullptr, nullptr), 1) << "no pattern list: no constraint";
        // No list holds no properties (a link loaded without any has none).
        EXPECT_EQ(isPkvListMatch(nullptr, empty.l), 1);
        // A missing stored list fails as soon as the pattern names a property, here age and name.
        EXPECT_EQ(isPkvListMatch(nullptr, pattern.l), 0);
    }
    memory.expectBalanced();
}

TEST(PkvList, GetSetRemove) {
    korvetest::MemoryBaseline memory;
    {
        Props p;
        p.add("a", Int(1)).add("b", Int(2)).add("c", Int(3));
        sds keyB = sdsnew("b");  // an equal key, not the stored pointer

        pkv *b = pkvListGet(p.l, keyB);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->value.int_val, 2);
        // This lookup passes the very key pointer held by the first record, while keyB above only
        // has equal text. Both ways must find their record.
        EXPECT_EQ(pkvListGet(p.l, static_cast<pkv *>(listNodeValue(listFirst(p.l)))->key)->value.int_val, 1)
            << "pointer identity";
        EXPECT_EQ(pkvListGet(nullptr, keyB), nullptr);

        // Replacing moves the property to the tail and leaves one record.
        pkv *b2 = pkvCreateInt(sdsnew("b"), 20);
        // A successful set hands b2 and its key to the list and releases the record it replaces.
        // The order goes from a, b, c to a, c, b2.
        EXPECT_EQ(pkvListSet(p.l, b2), 1);
        ASSERT_EQ(listLength(p.l), 3u);
        EXPECT_EQ(listNodeValue(listLast(p.l)), b2);
        EXPECT_EQ(pkvListGet(p.l, keyB), b2);

        // Setting a record the list already holds moves it without releasing it.
        pkv *a = pkvListGet(p.l, static_cast<pkv *>(listNodeValue(listFirst(p.l)))->key);
        // The record being set is also the one found under its key, so releasing the old one first
        // would leave a dangling entry. The order becomes c, b2, a.
        EXPECT_EQ(pkvListSet(p.l, a), 1);
        EXPECT_EQ(listNodeValue(listLast(p.l)), a);
        EXPECT_EQ(a->value.int_val, 1);
        EXPECT_EQ(listLength(p.l), 3u);

        EXPECT_EQ(pkvListRemove(p.l, keyB), 1);
        EXPECT_EQ(pkvListGet(p.l, keyB), nullptr);
        EXPECT_EQ(pkvListRemove(p.l, keyB), 1) << "removing an absent key still reports 1";
        EXPECT_EQ(pkvListRemove(nullptr, keyB), 1);
        EXPECT_EQ(listLength(p.l), 2u);

        pkv *orphan = pkvCreateInt(nullptr, 1);
        // Without a list the set reports 0 and does not take the record, so the caller still has
        // to release it.
        EXPECT_EQ(pkvListSet(nullptr, orphan), 0);
        pkvFree(orphan);
        sdsfree(keyB);
    }
    memory.expectBalanced();
}

TEST(PkvToString, Renderings) {
    struct Case {
        const char *key;
        Make value;
        const char *text;
    };
    // A null key drops the "key:" prefix. Quotes inside a string are written as they are, floats
    // get six decimals, and half a second comes out as .500. A placeholder shows its column and
    // target type, with "null" for no column and "unknown" for a type such as VO_NODE. Temporal
    // bytes that cannot be decoded give "invalid".
    const Case cases[] = {
        {nullptr, Int(5), "5"},
        {"n", Int(-7), "n:-7"},
        {"w", Float(2.5), "w:2.500000"},
        {"ok", Bool(1), "ok:true"},
        {"ok", Bool(0), "ok:false"},
        {"name", Str("Ann"), "name:\"Ann\""},
        {"q", Str("say \"hi\""), "q:\"say \"hi\"\""},
        {"ids", Ints({1, 2}), "ids:[1,2]"},
        {"ids", Ints({}), "ids:[]"},
        {"f", Floats({1.5, 2}), "f:[1.500000,2.000000]"},
        {"s", Strs({"a", "b"}), "s:[\"a\",\"b\"]"},
        {"age", [] { return pkvCreatePlaceholder(nullptr, "age", VO_INT); }, "age:${age->int}"},
        {nullptr, [] { return pkvCreatePlaceholder(nullptr, nullptr, VO_STRING); }, "${null->string}"},
        {nullptr, [] { return pkvCreatePlaceholder(nullptr, "c", VO_FLOAT); }, "${c->float}"},
        {nullptr, [] { return pkvCreatePlaceholder(nullptr, "c", VO_BOOL); }, "${c->bool}"},
        {nullptr, [] { return pkvCreatePlaceholder(nullptr, "c", VO_NODE); }, "${c->unknown}"},
        {"at", DateTime("2024-01-31T12:00:00.5+01:00[Europe/Paris]"), "at:2024-01-31T12:00:00.500+01:00[Europe/Paris]"},
        {"d", Temporal(korve::temporal::Type::Duration, "PT36H"), "d:PT36H"},
        {"on", Dates({"2024-01-01", "-0001-12-31"}), "on:[2024-01-01,-0001-12-31]"},
        {nullptr, [] { return pkvCreateTemporal(nullptr, sdsnew("\x7f")); }, "invalid"},
    };
    for (const auto &c : cases) {
        pkv *kv = c.value();
        // The key is a private copy attached after creation, so the record is released with
        // pkvDeepFree below; rows without a key go through the same call with a null key.
        if (c.key) kv->key = sdsnew(c.key);
        sds s = pkvToString(kv);
        EXPECT_EQ(std::string(s), c.text);
        sdsfree(s);
        pkvDeepFree(kv);
    }
    pkv *odd = Result(VO_NODE)();
    sds s = pkvToString(odd);
    EXPECT_STREQ(s, "unknown");
    sdsfree(s);
    pkvFree(odd);

    Props p;
    // An empty list still yields an allocated empty string, which has to be released like any
    // other result.
    sds empty = pkvListToString(p.l);
    EXPECT_STREQ(empty, "");
    p.add("a", Int(1)).add("b", Str("x"));
    sds joined = pkvListToString(p.l);
    EXPECT_STREQ(joined, "a:1,b:\"x\"");
    sdsfree(empty);
    sdsfree(joined);
}

TEST(PkvCopy, ShallowCopySharesKeyAndOwnsValue) {
    korvetest::MemoryBaseline memory;
    // One key string serves both the source and its shallow copy. It must outlive them both, and
    // the test releases it just once, through the deep free of src at the end.
    sds key = sdsnew("name");
    pkv *src = pkvCreateStr(key, sdsnew("Ann"));
    pkv *copy = pkvDup(src);
    EXPECT_EQ(copy->key, key);
    EXPECT_NE(copy->value.str_val, src->value.str_val);
    EXPECT_EQ(isPkvMatch(copy, src), 1);
    // Releasing the copy must touch neither the shared key nor the text of src; the next two
    // checks read both.
    pkvFree(copy);
    EXPECT_STREQ(src->value.str_val, "Ann") << "the source survives releasing its copy";
    EXPECT_STREQ(src->key, "name");

    pkv *deep = pkvDeepDup(src);
    // A deep copy has its own key, so it can be deep-freed while src is still in use.
    EXPECT_NE(deep->key, key);
    EXPECT_STREQ(deep->key, "name");
    pkvDeepFree(deep);
    pkvDeepFree(src);
    memory.expectBalanced();
}

TEST(PkvCopy, EveryKindCopiesItsValue) {
    korvetest::MemoryBaseline memory;
    // The list includes null text and an empty array, the two cases where a copy has no element
    // data to duplicate.
    const Make kinds[] = {Int(4), Float(1.25), Bool(1), Str("s"), Str(nullptr),
                          Strs({"a", "b"}), Ints({3, 4}), Floats({0.5}), Ints({}), DateTime("2024-01-31T12:00Z"), Dates({"2024-01-31"})};
    for (const auto &make : kinds) {
        pkv *src = make();
        pkv *copy = pkvDup(src);
        EXPECT_EQ(copy->type, src->type);
        EXPECT_EQ(isPkvMatch(copy, src), 1);
        // The source goes first on purpose: if the copy shared any storage with it, rendering the
        // copy below would read released memory.
        pkvFree(src);  // the copy owns its own storage
        sds text = pkvToString(copy);
        EXPECT_GT(sdslen(text), 0u);
        sdsfree(text);
        pkvFree(copy);
    }
    // Placeholders are checked by field and outside the loop, because isPkvMatch returns 0 even
    // for two equal placeholders.
    pkv *ph = pkvCreatePlaceholder(nullptr, "col", VO_FLOAT);
    pkv *phCopy = pkvDup(ph);
    EXPECT_NE(phCopy->value.placeholder.csv_column, ph->value.placeholder.csv_column);
    EXPECT_STREQ(phCopy->value.placeholder.csv_column, "col");
    EXPECT_EQ(phCopy->value.placeholder.target_type, VO_FLOAT);
    pkvFree(ph);
    pkvFree(phCopy);
    pkv *nullColumn = pkvCreatePlaceholder(nullptr, nullptr, VO_STRING);
    pkv *nullCopy = pkvDup(nullColumn);
    EXPECT_EQ(nullCopy->value.placeholder.csv_column, nullptr);
    pkvFree(nullColumn);
    pkvFree(nullCopy);

    // The integer is 9 before retagging, so the zero in the copy shows that the value was reset
    // and not carried over.
    pkv *result = pkvCreateInt(nullptr, 9);
    result->type = VO_PKV;
    pkv *resultCopy = pkvDup(result);
    EXPECT_EQ(resultCopy->value.int_val, 0) << "result-only kinds copy as zero";
    pkvFree(result);
    pkvFree(resultCopy);
    EXPECT_EQ(pkvDup(nullptr), nullptr);
    memory.expectBalanced();
}

}  // namespace
