"""Server memory while a large result goes out, protocol 2 against protocol 1.

Starts korvedb-server (KORVE_SERVER_BIN), makes N nodes (default 1,000,000),
and for each protocol runs MATCH (n:R) RETURN n.k, n against a fresh server
process, reading the reply slowly, while it samples the server's resident
memory.  The row records the executor builds are in memory either way; what
differs is the encoded reply: protocol 1 builds all of it at once, protocol 2
encodes a chunk at a time as the client takes them.  The third run discards
the result after its first row: the executor's share alone, so the
difference to the second is what streaming every row costs.

    stream_memory.py [rows]
"""

from __future__ import annotations

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "clients", "python"))

import korvedb  # noqa: E402
from tests.server import Server  # noqa: E402

QUERY = "MATCH (n:R) RETURN n.k, n"


def rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Sampler(threading.Thread):
    def __init__(self, pid: int) -> None:
        super().__init__(daemon=True)
        self.pid, self.peak, self.running = pid, 0, True

    def run(self) -> None:
        while self.running:
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.005)


def fill(port: int, rows: int) -> None:
    with korvedb.connect("127.0.0.1", port, timeout=600) as conn:
        for start in range(0, rows, 10_000):
            conn.run("CREATE " + ", ".join(f"(:R {{k: {i}}})" for i in range(start, min(rows, start + 10_000)))).status


def slow_reader_v2(port: int) -> int:
    n = 0
    with korvedb.connect("127.0.0.1", port, timeout=600) as conn:
        for _ in conn.run(QUERY):
            n += 1
            if n % 50_000 == 0:
                time.sleep(0.05)  # a client slower than the server
    return n


def discarding_v2(port: int) -> int:
    """Only the executor's rows and one chunk: the baseline of streaming."""
    with korvedb.connect("127.0.0.1", port, timeout=600) as conn:
        result = conn.run(QUERY)
        next(iter(result))
        result.discard()
        return result.counters["result"]


def slow_reader_v1(port: int) -> int:
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    s.sendall(QUERY.encode())
    header = b""
    while b"\r\n" not in header:
        header += s.recv(1)
    body = int(header.split(b",")[-1])
    left, got = body + 2, 0
    while left > 0:
        chunk = s.recv(min(left, 1 << 16))
        if not chunk:
            break
        left -= len(chunk)
        got += len(chunk)
        if got % (1 << 22) < (1 << 16):
            time.sleep(0.05)
    s.close()
    return int(header.split(b",")[2])


def measure(rows: int, reader) -> tuple:
    server = Server("save-strategy", "0")
    try:
        fill(server.port, rows)
        pid = server.process.pid
        before = rss_kib(pid)
        sampler = Sampler(pid)
        sampler.start()
        start = time.time()
        got = reader(server.port)
        seconds = time.time() - start
        sampler.running = False
        sampler.join()
        return got, before, sampler.peak, seconds
    finally:
        server.stop()


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    print(f"{rows:,} rows of {QUERY!r}: server resident memory (KiB)")
    print(f"{'':34} {'before':>10} {'peak':>10} {'growth':>10} {'seconds':>8}")
    for name, reader in (("protocol 1 (whole reply at once)", slow_reader_v1),
                         ("protocol 2 (streamed, read slowly)", slow_reader_v2),
                         ("protocol 2 (discarded after 1 row)", discarding_v2)):
        got, before, peak, seconds = measure(rows, reader)
        assert got == rows, (name, got)
        print(f"{name:34} {before:>10,} {peak:>10,} {peak - before:>10,} {seconds:>8.1f}")


if __name__ == "__main__":
    main()
