"""Connections to a KorveDB server over protocol 2."""

from __future__ import annotations

import re
import socket
import ssl
import struct
from typing import Any, Dict, Optional

import msgpack

from .errors import ConnectionLost, KorveError, ProtocolError, error_from_message
from .result import Result
from .temporal import EXT_TEMPORAL, decode_temporal, encode_temporal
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
_unpackb = msgpack.unpackb


def _ext_hook(code: int, data: bytes) -> Any:
    # Node and relationship payloads hold properties only, never graph
    # values; temporal ones are the only extension values they may hold.
    if code == EXT_NODE:
        id_, labels, props = _unpackb(data, ext_hook=_ext_hook)
        return Node(id_, labels, props)
    if code == EXT_RELATIONSHIP:
        id_, type_, start, end, props = _unpackb(data, ext_hook=_ext_hook)
        return Relationship(id_, type_, start, end, props)
    if code == EXT_PATH:
        return Path.from_elements(_unpackb(data, ext_hook=_ext_hook))
    if code in EXT_TEMPORAL:
        return decode_temporal(code, data)
    return msgpack.ExtType(code, data)


def _encode_default(value: Any) -> Any:
    ext = encode_temporal(value)
    if ext is None:
        raise TypeError(f"cannot send a value of type {type(value).__name__}")
    return ext


def decode(body: bytes) -> Any:
    """Decodes one message body, graph values included.  Raises what msgpack
    raises for bytes that are not MessagePack."""
    return _unpackb(body, ext_hook=_ext_hook)


def frame(message: Dict[str, Any]) -> bytes:
    """One message as the bytes of a frame: length, then MessagePack body."""
    body = msgpack.packb(message, use_bin_type=True, default=_encode_default)
    return _HEAD.pack(len(body)) + body


class Connection:
    """A connection to one server.

    Use :func:`connect` to make one.  After the connection is lost, the call
    that noticed raises :class:`ConnectionLost` and the next call opens a new
    connection to the same server, on the database that was current.
    """

    def __init__(self, host: str, port: int, password: Optional[str] = None,
                 database: Optional[str] = None, timeout: Optional[float] = 30.0, *,
                 tls: bool = False, ca_file: Optional[str] = None, cert_file: Optional[str] = None,
                 key_file: Optional[str] = None) -> None:
        self.host = host
        self.port = port
        self.timeout = timeout
        self._password = password
        self._tls = _tls_context(ca_file, cert_file, key_file) if tls else None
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
        if self._tls is not None:
            try:
                sock = self._tls.wrap_socket(sock, server_hostname=self.host)
            except (ssl.SSLError, OSError) as e:
                sock.close()
                raise ConnectionLost(f"TLS with {self.host}:{self.port} failed: {e}") from e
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
        tls = " tls" if self._tls is not None else ""
        return f"<Connection {self.host}:{self.port}{tls} database={self.database!r}>"


def _tls_context(ca_file: Optional[str], cert_file: Optional[str], key_file: Optional[str]) -> ssl.SSLContext:
    """Client TLS settings: the server's certificate must be signed by
    ``ca_file`` (the system's store when None) and name the host connected
    to; TLS 1.2 or later.  ``cert_file`` (with ``key_file``, unless the key
    is in the same file) is shown to servers that ask for client
    certificates.  Raises OSError or ssl.SSLError for files that cannot be
    read, ValueError for a key without a certificate."""
    if key_file is not None and cert_file is None:
        raise ValueError("key_file needs cert_file")
    context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=ca_file)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    if cert_file is not None:
        context.load_cert_chain(cert_file, key_file)
    return context


def connect(host: str = "127.0.0.1", port: int = DEFAULT_PORT, password: Optional[str] = None,
            database: Optional[str] = None, timeout: Optional[float] = 30.0, *, tls: bool = False,
            ca_file: Optional[str] = None, cert_file: Optional[str] = None,
            key_file: Optional[str] = None) -> Connection:
    """Opens a protocol-2 connection; usable as a context manager.

    ``database`` is made current at once (DatabaseError when there is none of
    that name); ``timeout`` bounds each network operation in seconds (None
    waits for ever).  With ``tls`` the connection is encrypted (the server's
    ``tls-port``): its certificate must be signed by ``ca_file`` (or a CA of
    the system's store) and name ``host``; ``cert_file`` and ``key_file``
    give a client certificate.  A failed handshake raises ConnectionLost.
    """
    return Connection(host, port, password=password, database=database, timeout=timeout, tls=tls,
                      ca_file=ca_file, cert_file=cert_file, key_file=key_file)


__all__ = ["Connection", "connect", "KorveError", "MAGIC"]
