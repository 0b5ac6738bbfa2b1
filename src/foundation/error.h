// error: the error record of the request path - what kind of failure, the
// text a person reads, and the status code a v1 reply carries for it - and
// Expected<T>, a value or such an error, returned across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

// The kinds a client can tell apart.  The names travel in v2 replies.
enum class ErrorKind {
    Syntax,      // the text is not a query
    Semantic,    // a query that cannot run as written (unknown variable, procedure, parameter)
    Type,        // a value of the wrong type
    Constraint,  // the data forbids it (a node that still has links)
    Database,    // the server could not do it (no such database, a file, memory, a time-out)
    Auth,        // credentials refused
    Protocol,    // a frame or message that breaks the protocol
    Limit,       // a request or reply over a configured limit
    Cancelled,   // the client stopped the request while it ran
    Argument,          // a value of the right type outside what the operation accepts
    EntityNotFound,    // a node or relationship that no longer exists
    ParameterMissing,  // a $parameter the request did not supply
    Procedure,         // an unknown procedure or a failing procedure call
    Arithmetic,        // integer overflow, integer division by zero
};

// Name of a kind as clients see it ("SyntaxError", ...).  Cannot fail.
const char *errorKindName(ErrorKind kind);

struct KorveError {
    ErrorKind kind = ErrorKind::Database;
    std::string message;
    int status = 0;     // v1 status code, 0 when the failure has none
    int position = -1;  // byte offset in the query text, -1 when none
    std::string detail{};  // finer cause a client may test ("UndefinedVariable"), empty when none
};

namespace korve {

// Either a T or the KorveError that prevented it.
template <class T>
class Expected {
public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(KorveError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(state_); }
    const T &value() const { return std::get<0>(state_); }
    const KorveError &error() const { return std::get<1>(state_); }

private:
    std::variant<T, KorveError> state_;
};

}  // namespace korve
