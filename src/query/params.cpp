// Binding parameter values into the literals of a parsed query.
#include "query/params.h"

#include "foundation/status.h"
#include "foundation/zmalloc.h"

namespace {

// The phrases carry their own article because bindParameters puts them straight after "is" in its
// error message.
const char *kindName(ParamValue::Kind kind) {
    switch (kind) {
    case ParamValue::Null: return "null";
    case ParamValue::Bool: return "a boolean";
    case ParamValue::Int: return "an integer";
    case ParamValue::Float: return "a float";
    case ParamValue::String: return "a string";
    case ParamValue::Bytes: return "bytes";
    case ParamValue::List: return "a list";
    case ParamValue::Map: return "a map";
    case ParamValue::Temporal: return "a temporal value";
    }
    return "a value";
}

bool isNumber(const ParamValue &v) { return v.kind == ParamValue::Int || v.kind == ParamValue::Float; }
// Call it only where isNumber holds: every kind but Int is read from the number field, so a String
// would quietly give that field's value.
ASTNumber numberOf(const ParamValue &v) { return v.kind == ParamValue::Int ? ast_integer(v.integer) : ast_float(v.number); }

// Turns the parameter literal lit into the literal of value.  False when
// the language has no literal for it.
bool assign(ASTLiteral *lit, const ParamValue &value) {
    // Until now str_val holds the parameter's name. It is freed before value is cleared, so the
    // caller must already have its own copy of the name.
    sdsfree(lit->value.str_val);
    lit->value = {};
    switch (value.kind) {
    case ParamValue::Null: lit->lit_type = LIT_NULL; return true;
    case ParamValue::Bool:
        lit->lit_type = LIT_BOOLEAN;
        lit->value.bool_val = value.boolean ? 1 : 0;
        return true;
    case ParamValue::Int:
    case ParamValue::Float:
        lit->lit_type = LIT_NUMBER;
        lit->value.num_val = numberOf(value);
        return true;
    case ParamValue::String:
        lit->lit_type = LIT_STRING;
        // The explicit length keeps any zero bytes inside the text.
        lit->value.str_val = sdsnewlen(value.text.data(), value.text.size());
        return true;
    case ParamValue::List: {
        const auto &items = value.items;
        // Both flags start true and each item can only clear them: [1, 2.5] leaves numbers, ["a",
        // "b"] leaves strings, and [1, "a"] or [null] leaves neither. An empty list leaves both
        // set, which is why the test below asks for it by name.
        bool numbers = true, strings = true;
        for (const ParamValue &item : items) {
            numbers = numbers && isNumber(item);
            strings = strings && item.kind == ParamValue::String;
        }
        int len = static_cast<int>(items.size());
        if (items.empty() || (strings && !numbers)) {
            // An empty list reads as "[]" does: an empty string list.
            lit->lit_type = LIT_STRING_ARRAY;
            lit->value.str_arr.array_len = len;
            if (len > 0) {
                lit->value.str_arr.str_array = static_cast<sds *>(zmalloc(sizeof(sds) * len));
                for (int i = 0; i < len; i++) lit->value.str_arr.str_array[i] = sdsnewlen(items[i].text.data(), items[i].text.size());
            }
            return true;
        }
        // A mixed or nested list leaves the switch here and is refused at the end, before any
        // array is allocated.
        if (!numbers) break;
        lit->lit_type = LIT_NUMBER_ARRAY;
        lit->value.num_arr.array_len = len;
        // len is at least 1 here, as empty lists were taken above.
        lit->value.num_arr.num_array = static_cast<ASTNumber *>(zmalloc(sizeof(ASTNumber) * len));
        for (int i = 0; i < len; i++) lit->value.num_arr.num_array[i] = numberOf(items[i]);
        return true;
    }
    default: break;
    }
    // Left as a null literal, so that releasing the tree frees nothing twice.
    lit->lit_type = LIT_NULL;
    return false;
}

}  // namespace

// Each literal gets its own copy of the value, so one name may occur many times in a query.
// Literals bound before a refusal stay bound.
std::optional<KorveError> bindParameters(ASTQuery *query, const ParamMap &params) {
    std::optional<KorveError> error;
    ast_walk(node_of(query), [&](ASTNode *node) {
        if (node->type != AST_LITERAL) return true;
        auto *lit = reinterpret_cast<ASTLiteral *>(node);
        if (lit->lit_type != LIT_PARAMETER) return true;
        // Copied before assign frees str_val, since the type error below still needs the name.
        std::string name(lit->value.str_val, sdslen(lit->value.str_val));
        auto found = params.find(name);
        if (found == params.end()) {
            error = KorveError{ErrorKind::Semantic, "missing parameter $" + name, UNDEFINED_VAR_ERR};
            return false;
        }
        if (!assign(lit, found->second)) {
            // Lists get their own wording because lists of only numbers or only strings are
            // accepted; "a list" alone would mislead.
            const char *what = found->second.kind == ParamValue::List ? "a list mixing types or holding lists or maps"
                                                                       : kindName(found->second.kind);
            error = KorveError{ErrorKind::Type, "parameter $" + name + " is " + what + ", which cannot be used in a query",
                               NO_SUP_TYPE};
            return false;
        }
        return true;
    });
    return error;
}
