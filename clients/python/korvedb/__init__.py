"""KorveDB driver: run queries with parameters against a KorveDB server.

    import korvedb
    with korvedb.connect("127.0.0.1", 8839) as conn:
        for record in conn.run("MATCH (p:Person) WHERE p.age > $age RETURN p.name AS name", age=30):
            print(record["name"])
"""

from .connection import Connection, connect
from .errors import (AuthError, ConnectionLost, ConstraintError, DatabaseError, KorveError, LimitError,
                     ProtocolError, QuerySemanticError, QuerySyntaxError, QueryTypeError)
from .result import Record, Result
from .temporal import Duration
from .types import Node, Path, Relationship

__version__ = "0.1.0"

__all__ = [
    "connect", "Connection", "Result", "Record", "Node", "Relationship", "Path", "Duration",
    "KorveError", "QuerySyntaxError", "QuerySemanticError", "QueryTypeError", "ConstraintError",
    "DatabaseError", "AuthError", "ProtocolError", "LimitError", "ConnectionLost",
]
