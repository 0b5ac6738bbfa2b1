// value: the values of the kit's result tables and parameters - null,
// booleans, integers, floats, strings, lists, maps, nodes, relationships and
// paths - their parser for the kit's literal notation, their rendering, and
// the equality the kit compares results with.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tck {

// Text that is not a value in the kit's notation; what() gives the offset.
class ValueSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Property;
using Entries = std::vector<Property>;  // sorted by key, keys unique

// One value.  Nodes and relationships carry no identity: the kit writes
// them by labels or type and properties only, and compares them so.
struct Value {
    enum class Kind { Null, Boolean, Integer, Float, String, List, Map, Node, Relationship, Path };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;                 // String; the type of a Relationship
    std::vector<std::string> labels;  // Node, sorted and without repeats
    std::vector<Value> items;         // List elements; Path: node, relationship, node, ...
    Entries entries;                  // Map entries or element properties
    bool forward = true;              // Relationship in a Path: traversed from its start node

    static Value null();
    static Value ofBool(bool b);
    static Value ofInt(int64_t i);
    static Value ofFloat(double d);
    static Value ofString(std::string s);
    static Value ofList(std::vector<Value> items);
    // Sorts the entries; a repeated key keeps its last value.
    static Value ofMap(Entries entries);
    static Value ofNode(std::vector<std::string> labels, Entries properties);
    static Value ofRelationship(std::string type, Entries properties);
    // items alternate node, relationship, node, ... (odd count, at least one).
    // Throws std::invalid_argument otherwise.
    static Value ofPath(std::vector<Value> items);
};

// Parses one value: null, true, false, 1, -7, 0.5, 1e3, NaN, Infinity,
// -Infinity, 'text' (with \' \\ \" \n \t \r \b \f \uXXXX escapes), [a, b],
// {k: v}, (:A:B {k: v}), [:T {k: v}] and paths <(:A)-[:T]->(:B)<-[:U]-()>.
// Surrounding blanks are ignored.  Throws ValueSyntaxError for anything else,
// including an integer outside 64 bits and text after the value.
Value parseValue(std::string_view text);

// How lists are compared: in order, or as multisets at every depth (the
// kit's "ignoring element order for lists").  Paths keep their order.
enum class ListOrder { Ordered, Ignored };

struct Property {
    std::string key;
    Value value;
};

// A string that is equal for two values exactly when the kit counts them
// equal: integers never equal floats, NaN equals NaN, -0.0 equals 0.0, maps
// and properties compare by key, labels as sets.  Used for equality and as
// the sort key of multisets.
std::string canonicalKey(const Value &v, ListOrder order);

bool equalValues(const Value &a, const Value &b, ListOrder order);

// The value in the kit's notation, for messages ('Ann', [1, 2.5], (:A {k: 1})).
std::string render(const Value &v);

}  // namespace tck
