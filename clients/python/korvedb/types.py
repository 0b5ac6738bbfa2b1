"""Graph values returned by KorveDB: nodes, relationships and paths."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, Sequence, Tuple


class _Element:
    """What nodes and relationships share: properties read like a dict, and
    identity by kind and id."""

    __slots__ = ()
    id: int
    properties: Dict[str, Any]

    def __getitem__(self, key: str) -> Any:
        return self.properties[key]

    def get(self, key: str, default: Any = None) -> Any:
        """The property ``key``, or ``default`` when there is none."""
        return self.properties.get(key, default)

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and other.id == self.id

    def __hash__(self) -> int:
        return hash((type(self).__name__, self.id))


class Node(_Element):
    """A node: its id, labels and properties (read like a dict)."""

    __slots__ = ("id", "labels", "properties")

    def __init__(self, id: int, labels: Sequence[str], properties: Dict[str, Any]) -> None:
        self.id = id
        self.labels = frozenset(labels)
        self.properties = properties

    def __repr__(self) -> str:
        return f"Node(id={self.id}, labels={sorted(self.labels)}, properties={self.properties})"


class Relationship(_Element):
    """A directed relationship from node id ``start`` to node id ``end``."""

    __slots__ = ("id", "type", "start", "end", "properties")

    def __init__(self, id: int, type: str, start: int, end: int, properties: Dict[str, Any]) -> None:
        self.id = id
        self.type = type
        self.start = start
        self.end = end
        self.properties = properties

    def __repr__(self) -> str:
        return (f"Relationship(id={self.id}, type={self.type!r}, start={self.start}, end={self.end}, "
                f"properties={self.properties})")


class Path:
    """A path: nodes and the relationships between them, in order."""

    __slots__ = ("nodes", "relationships")

    def __init__(self, nodes: List[Node], relationships: List[Relationship]) -> None:
        self.nodes = nodes
        self.relationships = relationships

    @classmethod
    def from_elements(cls, elements: Sequence[Any]) -> "Path":
        """Builds a path from alternating nodes and relationships."""
        return cls(list(elements[0::2]), list(elements[1::2]))

    @property
    def start(self) -> Node:
        return self.nodes[0]

    @property
    def end(self) -> Node:
        return self.nodes[-1]

    def __len__(self) -> int:
        """The number of relationships."""
        return len(self.relationships)

    def __iter__(self) -> Iterator[Tuple[Node, Relationship, Node]]:
        """Each step as (from node, relationship, to node)."""
        for i, rel in enumerate(self.relationships):
            yield self.nodes[i], rel, self.nodes[i + 1]

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Path) and other.nodes == self.nodes and other.relationships == self.relationships

    def __hash__(self) -> int:
        return hash(tuple(n.id for n in self.nodes) + tuple(r.id for r in self.relationships))

    def __repr__(self) -> str:
        return f"Path(nodes={self.nodes}, relationships={self.relationships})"
