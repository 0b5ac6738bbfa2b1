// params: the typed values of a request's parameter map and binding them to
// the $name literals of a parsed query.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "query/ast.h"

// One parameter value as a client sent it.
struct ParamValue {
    enum Kind { Null, Bool, Int, Float, String, Bytes, List, Map, Temporal };
    Kind kind = Null;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;               // String, Bytes; Temporal: the temporal codec's bytes of one value
    std::vector<ParamValue> items;  // List; the values of a Map
    std::vector<std::string> keys;  // Map, one per value in items
};

using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// Replaces every $name literal of the query by the value of name in params,
// as the literal the same value written in the text would give: null,
// boolean, number (integers as their double value), string, a list of
// numbers or a list of strings.  A name missing from the map is a
// SemanticError (status UNDEFINED_VAR_ERR), a value the language has no
// literal for (bytes, a map, a temporal value, a mixed or nested list) a TypeError (status
// NO_SUP_TYPE); the query may then be partly bound and is only fit for
// release.  Values are copied; nothing of params is kept.
std::optional<KorveError> bindParameters(ASTQuery *query, const ParamMap &params);
