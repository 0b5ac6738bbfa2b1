// Errors of the value operations.
#include "value/value_error.h"

#include "foundation/status.h"

namespace korve {

// Turns a failed value operation into one exception type: the other fail functions put their
// message together and end here, where the KorveError gets its detail and is thrown. None of them
// returns, so a caller needs no code after the call; checkTextSize alone comes back, when the size
// is allowed. kindName supplies the type names for the messages.
void failValue(ErrorKind kind, const char *detail, std::string message) {
    KorveError e{kind, std::move(message), WRON_EXP};
    e.detail = detail;
    throw e;
}

void failArgumentType(const std::string &what, const char *wanted, const Value &v) {
    failValue(ErrorKind::Type, "InvalidArgumentType", what + " expects " + wanted + ", got " + kindName(v));
}

void failNoOperator(const char *op, const Value &a, const Value &b) {
    failValue(ErrorKind::Type, "InvalidArgumentType",
              std::string("cannot apply ") + op + " to " + kindName(a) + " and " + kindName(b));
}

void failIntegerOverflow(const std::string &what) {
    failValue(ErrorKind::Arithmetic, "IntegerOverflow", "integer overflow in " + what);
}

void failDivisionByZero() { failValue(ErrorKind::Arithmetic, "DivisionByZero", "/ by zero"); }

// The limit itself passes: a text of 268435456 bytes is allowed and one of 268435457 throws. Call
// it with the computed size, before the text is allocated.
void checkTextSize(size_t bytes, const char *what) {
    if (bytes > maxTextBytes)
        failValue(ErrorKind::Limit, "", std::string(what) + " would make a text of " + std::to_string(bytes) +
                                            " bytes, more than " + std::to_string(maxTextBytes));
}

// Without a default branch a compiler can warn when a new Kind lacks a name here; the return after
// the switch covers such a value.
const char *kindName(const Value &v) {
    switch (v.kind()) {
        case Kind::Null: return "Null";
        case Kind::Bool: return "Boolean";
        case Kind::Int: return "Integer";
        case Kind::Float: return "Float";
        case Kind::String: return "String";
        case Kind::List: return "List";
        case Kind::Map: return "Map";
        case Kind::Node: return "Node";
        case Kind::Relationship: return "Relationship";
        case Kind::Path: return "Path";
        case Kind::Date: return "Date";
        case Kind::LocalTime: return "LocalTime";
        case Kind::Time: return "Time";
        case Kind::LocalDateTime: return "LocalDateTime";
        case Kind::DateTime: return "DateTime";
        case Kind::Duration: return "Duration";
    }
    return "Value";
}

}  // namespace korve
