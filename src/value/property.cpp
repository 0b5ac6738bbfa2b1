// Conversion between engine values and stored property records.
#include "value/property.h"

#include <cstdint>

#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "temporal/codec.h"

namespace korve {

namespace {

// Copies by stored length, so text with zero bytes inside comes through whole. s must not be null,
// because sdslen reads the header in front of it.
std::string text(sds s) { return std::string(s, sdslen(s)); }

// Builds the error and returns it rather than throwing it, so toProperty and listToProperty can
// pass it back through Expected.
KorveError typeError(const char *what) {
    return KorveError{ErrorKind::Type, std::string(what) + " cannot be stored as a property", WRON_EXP, -1,
                      "InvalidPropertyType"};
}

// An array of no elements is nullptr, with no allocation made. The memory is not initialised, so
// the caller must fill all n slots before handing the array to a record.
template <class T>
T *allocArray(size_t n) {
    return n ? static_cast<T *>(zmalloc(n * sizeof(T))) : nullptr;
}

// Finds the one element kind the whole list can be stored as. A single pass works out a flag per
// array type, and the tests below then pick the first type that fits, so their order matters.
Expected<PropertyPtr> listToProperty(sds key, const List &items) {
    // For an empty list the first three flags stay true because no element contradicts them. The
    // temporal flag needs the explicit emptiness check, as it reads items[0].
    bool strings = true, ints = true, numbers = true, temporals = !items.empty() && items[0].isTemporal();
    for (const Value &e : items) {
        strings = strings && e.kind() == Kind::String;
        ints = ints && e.kind() == Kind::Int;
        numbers = numbers && e.isNumber();
        // Comparing with the first element's kind keeps one temporal type per array: a date beside
        // a duration clears the flag.
        temporals = temporals && e.kind() == items[0].kind();
    }
    if (temporals) {
        // The encoded values are appended one after another to a single byte string, which becomes
        // the record's value.
        std::string bytes;
        for (const Value &e : items) temporal::encode(e.asTemporal(), bytes);
        return PropertyPtr(pkvCreateTemporalArray(key, sdsnewlen(bytes.data(), bytes.size())));
    }
    auto n = static_cast<uint32_t>(items.size());
    // Must come before the numbers test, since a list of integers passes that one too and would be
    // stored as doubles. An empty list ends here with a null array and length 0.
    if (items.empty() || ints) {
        int64_t *arr = allocArray<int64_t>(n);
        for (uint32_t i = 0; i < n; i++) arr[i] = items[i].asInt();
        return PropertyPtr(pkvCreateIntArray(key, arr, n));
    }
    // Reached when at least one number is not an integer: [1, 2.5] is stored as 1.0 and 2.5, so
    // the 1 reads back as a float.
    if (numbers) {
        double *arr = allocArray<double>(n);
        for (uint32_t i = 0; i < n; i++) arr[i] = items[i].asNumber();
        return PropertyPtr(pkvCreateFloatArray(key, arr, n));
    }
    if (strings) {
        sds *arr = allocArray<sds>(n);
        // Each element gets its own sds copy, made with an explicit length so that zero bytes
        // inside the text are kept.
        for (uint32_t i = 0; i < n; i++) arr[i] = sdsnewlen(items[i].asString().data(), items[i].asString().size());
        return PropertyPtr(pkvCreateStrArray(key, arr, n));
    }
    return typeError("a list mixing kinds or holding nulls, booleans, lists or temporal values of several types");
}

}  // namespace

Value fromProperty(const pkv *kv) {
    if (!kv) return Value::null();
    switch (kv->type) {
        case VO_STRING: return kv->value.str_val ? Value::string(text(kv->value.str_val)) : Value::null();
        case VO_INT: return Value::integer(kv->value.int_val);
        case VO_FLOAT: return Value::real(kv->value.float_val);
        case VO_BOOL: return Value::boolean(kv->value.bool_val != 0);
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: {
            // Single values and arrays share one decoder. A single value is taken from items[0],
            // which needs the decoder to have produced at least one value.
            std::vector<temporal::Value> values;
            if (!pkvTemporalValues(kv, &values)) return Value::null();  // checked when loaded
            List items;
            for (const temporal::Value &t : values) items.push_back(Value::temporal(t));
            if (kv->type == VO_TEMPORAL) return std::move(items[0]);
            return Value::list(std::move(items));
        }
        case VO_STRING_ARRY: {
            List items;
            items.reserve(kv->value.str_arr.array_len);
            for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) {
                sds s = kv->value.str_arr.str_array[i];
                // A null element becomes a null value instead of being skipped, so the positions
                // and the length of the stored array are preserved.
                items.push_back(s ? Value::string(text(s)) : Value::null());
            }
            return Value::list(std::move(items));
        }
        case VO_INT_ARRY: {
            List items;
            items.reserve(kv->value.int_arr.array_len);
            for (uint32_t i = 0; i < kv->value.int_arr.array_len; i++)
                items.push_back(Value::integer(kv->value.int_arr.int_array[i]));
            return Value::list(std::move(items));
        }
        case VO_FLOAT_ARRY: {
            List items;
            items.reserve(kv->value.float_arr.array_len);
            for (uint32_t i = 0; i < kv->value.float_arr.array_len; i++)
                items.push_back(Value::real(kv->value.float_arr.float_array[i]));
            return Value::list(std::move(items));
        }
        default: return Value::null();
    }
}

// A linear scan from the head that stops at the first record with the key. If that record reads as
// null, the result is null and later records are not looked at.
Value storedProperty(const list *kvls, std::string_view key) {
    if (!kvls) return Value::null();
    for (const listNode *n = kvls->head; n; n = n->next) {
        auto *kv = static_cast<const pkv *>(n->value);
        // A view over the stored key avoids allocating a string per record, and comparing by
        // length also tells apart keys that contain zero bytes.
        if (std::string_view(kv->key, sdslen(kv->key)) == key) return fromProperty(kv);
    }
    return Value::null();
}

Map storedProperties(const list *kvls) {
    Map out;
    if (!kvls) return out;
    for (const listNode *n = kvls->head; n; n = n->next) {
        auto *kv = static_cast<const pkv *>(n->value);
        Value v = fromProperty(kv);
        // The key is copied into the map, so the result does not depend on the records staying
        // alive.
        if (!v.isNull()) out.push_back(MapEntry{text(kv->key), std::move(v)});
    }
    return out;
}

// Scalars and strings are turned into records here, and lists go to listToProperty. Leaving out a
// default case lets the compiler warn when a new Kind is not handled.
Expected<PropertyPtr> toProperty(sds key, const Value &v) {
    switch (v.kind()) {
        case Kind::Bool: return PropertyPtr(pkvCreateBool(key, v.asBool() ? 1 : 0));
        case Kind::Int: return PropertyPtr(pkvCreateInt(key, v.asInt()));
        case Kind::Float: return PropertyPtr(pkvCreateFloat(key, v.asFloat()));
        case Kind::String: return PropertyPtr(pkvCreateStr(key, sdsnewlen(v.asString().data(), v.asString().size())));
        case Kind::List: return listToProperty(key, v.asList());
        case Kind::Null: return typeError("null");
        case Kind::Map: return typeError("a map");
        case Kind::Node: return typeError("a node");
        case Kind::Relationship: return typeError("a relationship");
        case Kind::Path: return typeError("a path");
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: {
            std::string bytes;
            // The same encoding as for an element of a temporal array, here with one value in the
            // byte string.
            temporal::encode(v.asTemporal(), bytes);
            return PropertyPtr(pkvCreateTemporal(key, sdsnewlen(bytes.data(), bytes.size())));
        }
    }
    return typeError("this value");
}

}  // namespace korve
