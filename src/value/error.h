// error: the one error type of the engine (a kind and a message) and
// Expected<T>, a value or such an error, returned across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korve {

enum class ErrorKind {
    Type,       // a value of a kind the operation does not take
    Syntax,     // a statement the binder cannot accept
    Unsupported,
};

struct Error {
    ErrorKind kind;
    std::string message;
};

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
