"""The Python driver's decoding rate: values per second turned into records.

Captures the reply frames of real results from korvedb-server
(KORVE_SERVER_BIN) once, then times the driver's own decoding of those bytes
(MessagePack, graph values, Record objects) without the network, for rows
of scalars and rows of nodes.
"""

from __future__ import annotations

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "clients", "python"))

import korvedb  # noqa: E402
from korvedb.connection import MAGIC, decode, frame  # noqa: E402
from korvedb.result import Record  # noqa: E402
from tests.server import Server  # noqa: E402

ROWS = 100_000


def capture(port: int, query: str) -> list:
    """The bodies of the reply's frames."""
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    s.sendall(MAGIC + frame({"type": "hello", "protocol": 2}) + frame({"type": "run", "query": query, "params": {}}))
    buf, bodies = b"", []
    while True:
        while len(buf) >= 4 and len(buf) >= 4 + struct.unpack(">I", buf[:4])[0]:
            n = struct.unpack(">I", buf[:4])[0]
            bodies.append(buf[4:4 + n])
            buf = buf[4 + n:]
            if bodies[-1][1:14] == b"\xa4type\xa7summary":
                s.close()
                return bodies[1:]  # without the welcome
        buf += s.recv(1 << 20)


def rate(bodies: list) -> tuple:
    best = None
    for _ in range(5):
        start = time.perf_counter()
        values = 0
        index = None
        for body in bodies:
            m = decode(body)
            if m["type"] == "header":
                index = {c: i for i, c in enumerate(m["columns"])}
            elif m["type"] == "rows":
                records = [Record(row, index) for row in m["rows"]]
                values += sum(len(r) for r in records)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return values, best


def main() -> None:
    server = Server("save-strategy", "0")
    try:
        with korvedb.connect("127.0.0.1", server.port, timeout=600) as conn:
            for start in range(0, ROWS, 10_000):
                conn.run("CREATE " + ", ".join(f"(:D {{k: {i}, name: 'name {i}', w: {i}.5, ok: true}})"
                                                 for i in range(start, start + 10_000))).status
        scalars = capture(server.port, "MATCH (n:D) RETURN n.k, n.name, n.w, n.ok, n.k, n.name, n.w, n.ok")
        nodes = capture(server.port, "MATCH (n:D) RETURN n")
    finally:
        server.stop()
    print(f"Python driver decoding, {ROWS:,} rows (best of 5, no network)")
    for name, bodies, width in (("8 scalar columns", scalars, 8), ("1 node column (id, label, 4 properties)", nodes, 1)):
        values, seconds = rate(bodies)
        print(f"  {name:42} {values / seconds:>12,.0f} values/s {values / width / seconds:>12,.0f} rows/s")


if __name__ == "__main__":
    main()
