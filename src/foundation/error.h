// error: the one error type of the engine (a kind and a message), the
// request status each kind is answered with, and Expected<T>, a value or
// such an error, returned across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "foundation/status.h"

namespace korve {

enum class ErrorKind {
    Type,         // a value of a kind the operation does not take
    Syntax,       // a statement that is well formed but cannot be run as written
    NoPattern,    // a pattern clause without patterns
    Unsupported,  // a clause or item the engine does not run
};

struct Error {
    ErrorKind kind;
    std::string message;
};

// The status a request that fails with this kind is answered with.
inline StatusCode statusOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Type: return WRON_EXP;
        case ErrorKind::Syntax: return SYNTAX_ERR;
        case ErrorKind::NoPattern: return NOT_PATTERN_ERR;
        case ErrorKind::Unsupported: return NOT_SUPPORT;
    }
    return NOT_SUPPORT;
}

// Either a T or the Error that prevented it.
template <class T>
class Expected {
public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(state_); }
    const T &value() const { return std::get<0>(state_); }
    const Error &error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace korve
