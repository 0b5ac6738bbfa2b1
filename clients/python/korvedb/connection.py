"""Connections to a KorveDB server over protocol 2."""

from __future__ import annotations

import re
import socket
import struct
from typing import Any, Dict, Optional

import msgpack

from .errors import ConnectionLost, KorveError, ProtocolError, error_from_message
from .result import Result
from .types import Node, Path, Relationship

#: First bytes of a protocol-2 connection.
MAGIC = b"\xffKORVE\x02\x00"
PROTOCOL = 2
EXT_NODE, EXT_RELATIONSHIP, EXT_PATH = 1, 2, 3
DEFAULT_PORT = 8839
_HEAD = struct.Struct(">I")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
_CLIENT = "korvedb-python/0.1"
# Errors after which the server closes the connection.
_CLOSING_KINDS = ("ProtocolError", "LimitError")


def _ext_hook(code: int, data: bytes) -> Any:
    if code == EXT_NODE:
        id_, labels, props = msgpack.unpackb(data, ext_hook=_ext_hook)
        return Node(id_, labels, props)
    if code == EXT_RELATIONSHIP:
        id_, type_, start, end, props = msgpack.unpackb(data, ext_hook=_ext_hook)
        return Relationship(id_, type_, start, end, props)
    if code == EXT_PATH:
        return Path.from_elements(msgpack.unpackb(data, ext_hook=_ext_hook))
    return msgpack.ExtType(code, data)


def decode(body: bytes) -> Any:
    """Decodes one message body, graph values included."""
    return msgpack.unpackb(body, ext_hook=_ext_hook)


def frame(message: Dict[str, Any]) -> bytes:
    """One message as the bytes of a frame: length, then MessagePack body."""
    body = msgpack.packb(message, use_bin_type=True)
    return _HEAD.pack(len(body)) + body


class Connection:
    """A connection to one server.

    Use :func:`connect` to make one.  After the connection is lost, the call
    that noticed raises :class:`ConnectionLost` and the next call opens a new
    connection to the same server, on the database that was current.
    """

    def __init__(self, host: str, port: int, password: Optional[str] = None,
                 database: Optional[str] = None, timeout: Optional[float] = 30.0) -> None:
        self.host = host
        self.port = port
        self.timeout = timeout
        self._password = password
        self.database: Optional[str] = database
        self.server: Optional[str] = None
        self._sock: Optional[socket.socket] = None
        self._reader = None
        self._current: Optional[Result] = None
        self._open()

    # -- the connection itself ---------------------------------------------------

    def _open(self) -> None:
        try:
            sock = socket.create_connection((self.host, self.port), timeout=self.timeout)
        except OSError as e:
            raise ConnectionLost(f"cannot connect to {self.host}:{self.port}: {e}") from e
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._sock = sock
        self._reader = sock.makefile("rb", buffering=1 << 16)
        hello: Dict[str, Any] = {"type": "hello", "protocol": PROTOCOL, "client": _CLIENT}
        if self._password is not None:
            hello["password"] = self._password
        if self.database is not None:
            hello["database"] = self.database
        self._write(MAGIC + frame(hello))
        reply = self._read_message()
        if reply.get("type") == "error":
            self._drop()
            raise error_from_message(reply)
        if reply.get("type") != "welcome":
            self._drop()
            raise ProtocolError(f"expected a welcome, got {reply.get('type')!r}")
        self.server = reply.get("server")
        self.database = reply.get("database")

    def _drop(self) -> None:
        if self._current is not None:
            self._current._open = False
            self._current = None
        for closable in (self._reader, self._sock):
            try:
                if closable is not None:
                    closable.close()
            except OSError:
                pass
        self._reader = None
        self._sock = None

    def _write(self, data: bytes) -> None:
        try:
            self._sock.sendall(data)
        except OSError as e:
            self._drop()
            raise ConnectionLost(f"connection to {self.host}:{self.port} lost: {e}") from e

    def _send(self, message: Dict[str, Any]) -> None:
        self._write(frame(message))

    def _read_exact(self, n: int) -> bytes:
        try:
            data = self._reader.read(n)
        except OSError as e:
            self._drop()
            raise ConnectionLost(f"connection to {self.host}:{self.port} lost: {e}") from e
        if data is None or len(data) < n:
            self._drop()
            raise ConnectionLost(f"connection to {self.host}:{self.port} closed by the server")
        return data

    def _read_message(self) -> Dict[str, Any]:
        head = self._read_exact(4)
        if head[:1] == b"*":
            self._drop()
            raise ProtocolError("the server does not speak protocol 2")
        (length,) = _HEAD.unpack(head)
        message = decode(self._read_exact(length))
        if not isinstance(message, dict):
            self._drop()
            raise ProtocolError("a message that is not a map")
        return message

    # -- queries --------------------------------------------------------------------

    def run(self, query: str, parameters: Optional[Dict[str, Any]] = None, /, *,
            database: Optional[str] = None, **params: Any) -> Result:
        """Runs ``query`` with ``$name`` parameters given as keywords (or a dict).

        ``database`` runs it on another database for this query only.
        Returns the :class:`Result`; raises a :class:`KorveError` subclass when
        the server refuses the query.
        """
        values = dict(parameters or {})
        values.update(params)
        message: Dict[str, Any] = {"type": "run", "query": query, "params": values}
        if database is not None:
            message["database"] = database
        if self._sock is None:
            self._open()
        if self._current is not None:
            self._current._summary_field("status")  # keep its rows; the connection is ours again
        self._send(message)
        first = self._read_message()
        kind = first.get("type")
        if kind == "error":
            self.database = first.get("database", self.database)
            if first.get("kind") in _CLOSING_KINDS:
                self._drop()  # the server closes the connection after these
            raise error_from_message(first, query)
        if kind != "header":
            self._drop()
            raise ProtocolError(f"expected a header, got {kind!r}")
        result = Result(self, query, list(first.get("columns", [])))
        self._current = result
        return result

    def use(self, name: str) -> None:
        """Makes database ``name`` current for the following queries."""
        if not _NAME.match(name):
            raise ValueError(f"not a database name: {name!r}")
        self.run("USE " + name).status  # reading the summary records the current database

    def close(self) -> None:
        """Closes the connection; a later call opens a new one."""
        self._drop()

    @property
    def closed(self) -> bool:
        return self._sock is None

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<Connection {self.host}:{self.port} database={self.database!r}>"


def connect(host: str = "127.0.0.1", port: int = DEFAULT_PORT, password: Optional[str] = None,
            database: Optional[str] = None, timeout: Optional[float] = 30.0) -> Connection:
    """Opens a protocol-2 connection; usable as a context manager.

    ``database`` is made current at once (DatabaseError when there is none of
    that name); ``timeout`` bounds each network operation in seconds (None
    waits for ever).
    """
    return Connection(host, port, password=password, database=database, timeout=timeout)


__all__ = ["Connection", "connect", "KorveError", "MAGIC"]
