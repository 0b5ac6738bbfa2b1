"""Records and results of a query."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Sequence, Union

from .errors import KorveError
from .types import Node, Path, Relationship

if TYPE_CHECKING:  # pragma: no cover
    from .connection import Connection


class Record:
    """One row: values by position (``r[0]``) or by column name (``r["name"]``)."""

    __slots__ = ("_values", "_index")

    def __init__(self, values: Sequence[Any], index: Dict[str, int]) -> None:
        self._values = values
        self._index = index

    def __getitem__(self, key: Union[int, str]) -> Any:
        if isinstance(key, str):
            try:
                return self._values[self._index[key]]
            except KeyError:
                raise KeyError(f"no column named {key!r}") from None
        return self._values[key]

    def get(self, key: str, default: Any = None) -> Any:
        """The value of column ``key``, or ``default`` when there is no such column."""
        i = self._index.get(key)
        return default if i is None else self._values[i]

    def keys(self) -> List[str]:
        return list(self._index)

    def values(self) -> List[Any]:
        return list(self._values)

    def items(self) -> List[tuple]:
        return list(zip(self._index, self._values))

    def data(self) -> Dict[str, Any]:
        """The record as a dict of column name to value."""
        return dict(zip(self._index, self._values))

    def __len__(self) -> int:
        return len(self._values)

    def __iter__(self) -> Iterator[Any]:
        return iter(self._values)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Record):
            return list(self._values) == list(other._values) and self.keys() == other.keys()
        return NotImplemented

    def __repr__(self) -> str:
        return "<Record " + " ".join(f"{k}={v!r}" for k, v in zip(self._index, self._values)) + ">"


class Result:
    """The reply to one query, read from the server as it is iterated.

    Iterating yields each :class:`Record` once.  ``counters``, ``time`` and
    the other summary fields are known once every row has arrived; reading
    them reads (and keeps) the rows that are left.  Running another query on
    the same connection also keeps them, so a result stays usable.
    """

    def __init__(self, connection: "Connection", query: str, columns: List[str]) -> None:
        self._connection = connection
        self._query = query
        self.columns: List[str] = columns
        self._index = {name: i for i, name in enumerate(columns)}
        self._buffer: List[Record] = []
        self._open = True
        self._summary: Dict[str, Any] = {}
        self._error: Optional[KorveError] = None

    # -- reading from the connection -----------------------------------------

    def _take(self, message: dict) -> bool:
        """Handles one message of this result; False once the result is complete."""
        kind = message.get("type")
        if kind == "rows":
            index = self._index
            self._buffer.extend(Record(row, index) for row in message["rows"])
            return True
        self._open = False
        if kind == "summary":
            self._summary = message
            self._connection.database = message.get("database")
        elif kind == "error":
            from .errors import error_from_message
            self._error = error_from_message(message, self._query)
        return False

    def _fill(self) -> bool:
        """Reads the next message; False when the result is complete."""
        if not self._open:
            return False
        return self._take(self._connection._read_message())

    def _finish(self) -> None:
        while self._fill():
            pass
        if self._connection._current is self:
            self._connection._current = None
        if self._error is not None:
            error, self._error = self._error, None
            raise error

    def __iter__(self) -> Iterator[Record]:
        while True:
            if self._buffer:
                buffer, self._buffer = self._buffer, []
                yield from buffer
            elif not self._fill():
                self._finish()
                return

    def discard(self) -> None:
        """Drops the rows the server has not sent yet, and those already received."""
        self._buffer = []
        if self._open:
            self._connection._send({"type": "discard"})
            while self._fill():
                self._buffer = []
            self._buffer = []
        self._finish()

    # -- the whole result ------------------------------------------------------

    def data(self) -> List[Dict[str, Any]]:
        """Every remaining record as a dict of column name to value."""
        return [r.data() for r in self]

    def single(self) -> Record:
        """The one record of the result; ValueError when there are none or several."""
        records = list(self)
        if len(records) != 1:
            raise ValueError(f"expected one record, the result has {len(records)}")
        return records[0]

    def value(self, key: Union[int, str] = 0, default: Any = None) -> Any:
        """Column ``key`` of the first remaining record (``default`` when there is none); the rest is dropped."""
        for record in self:
            value = record[key]
            self.discard()
            return value
        return default

    def _summary_field(self, name: str, default: Any = None) -> Any:
        if self._open:
            rest = []
            while self._fill():
                rest.extend(self._buffer)
                self._buffer = []
            self._buffer = rest
            self._finish()
        return self._summary.get(name, default)

    @property
    def counters(self) -> Dict[str, int]:
        """The status line's counters: result, add_nodes, add_links, modify_nodes, ..."""
        return dict(self._summary_field("counters", {}))

    @property
    def time(self) -> float:
        """Seconds the server spent running the query."""
        return float(self._summary_field("time", 0.0))

    @property
    def status(self) -> int:
        """The protocol-1 status code (1 is success)."""
        return int(self._summary_field("status", 1))

    @property
    def database(self) -> Optional[str]:
        """The connection's current database after the query."""
        return self._summary_field("database")

    @property
    def info(self) -> Optional[str]:
        """The text of an information reply (SHOW DATABASES, SHOW REMARKS), else None."""
        return self._summary_field("info")

    @property
    def profile(self) -> Optional[str]:
        """For ``PROFILE <query>``: the plan, one operator a line, each with the
        rows it gave and its time in ms (inclusive of the lines below it);
        else None."""
        return self._summary_field("profile")

    @property
    def discarded(self) -> bool:
        """Whether rows were dropped by :meth:`discard`."""
        return bool(self._summary_field("discarded", False))

    def to_networkx(self):
        """A networkx MultiDiGraph of the nodes and relationships in the remaining records.

        Needs networkx.  Relationships whose end nodes are not in the result add
        those nodes without attributes.
        """
        try:
            import networkx
        except ImportError as e:  # pragma: no cover - depends on the machine
            raise ImportError("Result.to_networkx needs the networkx package") from e
        graph = networkx.MultiDiGraph()
        rels: List[Relationship] = []

        def add(value: Any) -> None:
            if isinstance(value, Node):
                graph.add_node(value.id, labels=set(value.labels), **value.properties)
            elif isinstance(value, Relationship):
                rels.append(value)
            elif isinstance(value, Path):
                for n in value.nodes:
                    add(n)
                rels.extend(value.relationships)
            elif isinstance(value, list):
                for v in value:
                    add(v)

        for record in self:
            for value in record:
                add(value)
        for r in rels:
            graph.add_edge(r.start, r.end, key=r.id, type=r.type, **r.properties)
        return graph

    def __repr__(self) -> str:
        return f"<Result columns={self.columns}>"
