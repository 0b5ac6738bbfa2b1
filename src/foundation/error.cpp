// Names of the error kinds.
#include "foundation/error.h"

// Returns string literals, so the caller never frees the name and may keep the pointer. The switch
// has no default, which lets a compiler warn when a new kind lacks a case.
const char *errorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Syntax: return "SyntaxError";
    case ErrorKind::Semantic: return "SemanticError";
    case ErrorKind::Type: return "TypeError";
    case ErrorKind::Constraint: return "ConstraintError";
    case ErrorKind::Database: return "DatabaseError";
    case ErrorKind::Auth: return "AuthError";
    case ErrorKind::Protocol: return "ProtocolError";
    case ErrorKind::Limit: return "LimitError";
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::Argument: return "ArgumentError";
    case ErrorKind::EntityNotFound: return "EntityNotFound";
    case ErrorKind::ParameterMissing: return "ParameterMissing";
    case ErrorKind::Procedure: return "ProcedureError";
    case ErrorKind::Arithmetic: return "ArithmeticError";
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    return "DatabaseError";
}
