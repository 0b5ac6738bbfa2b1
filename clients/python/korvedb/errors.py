"""Exceptions raised by the driver."""

from __future__ import annotations

from typing import Optional


class KorveError(Exception):
    """A failure reported by the server, or of the connection to it.

    ``kind`` is the server's error kind ("SyntaxError", "SemanticError", ...),
    ``status`` the protocol-1 status code (0 when the failure has none),
    ``position``, ``line`` and ``column`` locate a syntax error in the query.
    """

    kind = "KorveError"

    def __init__(self, message: str, *, kind: Optional[str] = None, status: int = 0,
                 position: Optional[int] = None, line: Optional[int] = None,
                 column: Optional[int] = None, query: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        if kind is not None:
            self.kind = kind
        self.status = status
        self.position = position
        self.line = line
        self.column = column
        self.query = query

    def __str__(self) -> str:
        text = f"{self.kind}: {self.message}"
        if self.line is not None:
            text += f" (line {self.line}, column {self.column})"
        return text


class QuerySyntaxError(KorveError):
    kind = "SyntaxError"


class QuerySemanticError(KorveError):
    kind = "SemanticError"


class QueryTypeError(KorveError):
    kind = "TypeError"


class ConstraintError(KorveError):
    kind = "ConstraintError"


class DatabaseError(KorveError):
    kind = "DatabaseError"


class AuthError(KorveError):
    kind = "AuthError"


class ProtocolError(KorveError):
    """The server or the driver met bytes that break the protocol."""

    kind = "ProtocolError"


class LimitError(KorveError):
    kind = "LimitError"


class ConnectionLost(KorveError):
    """The connection failed; the next call on the connection opens a new one."""

    kind = "ConnectionLost"


_BY_KIND = {cls.kind: cls for cls in (QuerySyntaxError, QuerySemanticError, QueryTypeError, ConstraintError,
                                      DatabaseError, AuthError, ProtocolError, LimitError)}


def error_from_message(message: dict, query: Optional[str] = None) -> KorveError:
    """The exception for an error message of the server."""
    kind = message.get("kind", "DatabaseError")
    cls = _BY_KIND.get(kind, KorveError)
    return cls(message.get("message", ""), kind=kind, status=message.get("status", 0),
               position=message.get("position"), line=message.get("line"),
               column=message.get("column"), query=query)
