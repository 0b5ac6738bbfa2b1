"""Protocol 2 with a password set, and writes with parameters in the write
log and on slaves: they survive a crash and reach slaves with their values
although their text alone lacks them."""

from __future__ import annotations

import os
import time
import unittest
import zlib
from typing import Any, Callable, Dict, List

import korvedb

from .server import Server


class PasswordTest(unittest.TestCase):
    server: Server

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = Server("requirepass", "s3cret", "appendonly", "no", "save-strategy", "0")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.stop()

    def test_the_hello_carries_the_password(self) -> None:
        with korvedb.connect("127.0.0.1", self.server.port, password="s3cret") as conn:
            self.assertEqual(conn.run("MATCH (n) RETURN n").counters["result"], 0)
        with self.assertRaises(korvedb.AuthError) as caught:
            korvedb.connect("127.0.0.1", self.server.port, password="wrong")
        self.assertEqual(caught.exception.message, "invalid password")

    def test_without_a_password_only_auth_runs(self) -> None:
        with korvedb.connect("127.0.0.1", self.server.port) as conn:
            with self.assertRaises(korvedb.AuthError) as caught:
                conn.run("MATCH (n) RETURN n")
            self.assertIn("authentication required", caught.exception.message)
            with self.assertRaises(korvedb.DatabaseError) as wrong:
                conn.run("AUTH 'nope'")
            self.assertEqual(wrong.exception.message, "invalid password")
            conn.run("AUTH 's3cret'").status
            self.assertEqual(conn.run("MATCH (n) RETURN n").counters["result"], 0)


class WriteLogTest(unittest.TestCase):
    def test_parameter_writes_survive_a_restart(self) -> None:
        server = Server("appendonly", "yes")
        try:
            with korvedb.connect("127.0.0.1", server.port) as conn:
                conn.run("CREATE (:Kept {name: $name, n: $n})", name="it's $here", n=7).status
                conn.run("MATCH (k:Kept) SET k.n = $n", n=8).status
                conn.run("CREATE (:Kept {name: 'plain'})").status
            port, root = server.port, server.root
            server.stop(keep=True)
            server = Server("appendonly", "yes", port=port, root=root)
            with korvedb.connect("127.0.0.1", server.port) as conn:
                rows = conn.run("MATCH (k:Kept) RETURN k.name, k.n").data()
            self.assertCountEqual(rows, [{"k.name": "it's $here", "k.n": 8}, {"k.name": "plain", "k.n": None}])
        finally:
            server.stop()

    def test_parameter_writes_replay_after_a_kill_without_a_snapshot(self) -> None:
        server = Server("appendonly", "yes", "appendfsync", "always")
        try:
            with korvedb.connect("127.0.0.1", server.port) as conn:
                before = _persistence(conn)
                for name, value in TRICKY_VALUES.items():
                    conn.run("CREATE (:T {name: $name, v: $v})", name=name, v=value).status
                conn.run("MATCH (t:T {name: $name}) SET t.v = $v, t.extra = $extra",
                         name="int", v=-(2 ** 40), extra=["a", "b'\\"]).status
                conn.run("MATCH (t:T) WHERE t.name = $name DELETE t", name="null").status
                conn.run("CREATE (:T {name: 'no parameters'})").status
                after = _persistence(conn)
                live = _nodes(conn)
            writes = len(TRICKY_VALUES) + 3
            self.assertEqual(int(after["log_records"]) - int(before["log_records"]), writes)
            self.assertEqual(after["last_compaction_time"], before["last_compaction_time"], "no snapshot was taken")
            self.assertEqual(after["snapshot_bytes"], before["snapshot_bytes"])
            self.assertGreater(int(after["log_bytes"]), int(before["log_bytes"]))
            port, root = server.port, server.root
            server.kill()
            # No database file was ever written: the restart has the log alone.
            self.assertFalse(os.path.exists(os.path.join(root, "korve", "data", "korve.kvd")))
            server = Server("appendonly", "yes", port=port, root=root)
            with korvedb.connect("127.0.0.1", server.port) as conn:
                self.assertEqual(_nodes(conn), live)
        finally:
            server.stop()

    def test_a_damaged_parameter_block_stops_the_start(self) -> None:
        def flip_a_parameter_byte(log: bytes) -> bytes:
            at = log.rindex(b"%")  # the last record: a write with parameters
            value = log.index(b"damaged-me", at)
            return log[:value] + b"X" + log[value + 1:]

        def append_undecodable(log: bytes) -> bytes:
            # Checksum right, parameters no MessagePack map.
            frame = b"%16,0,1\r\nCREATE ({k: $k})\xc1"
            return log + frame + b"%08x\n" % zlib.crc32(frame)

        for name, damage in (("a changed byte", flip_a_parameter_byte), ("parameters that do not decode",
                                                                           append_undecodable)):
            with self.subTest(name):
                server = Server("appendonly", "yes")
                try:
                    with korvedb.connect("127.0.0.1", server.port) as conn:
                        conn.run("CREATE (:D {v: $v})", v="damaged-me").status
                    port, root = server.port, server.root
                    server.kill()
                    data = os.path.join(root, "korve", "data")
                    segment = max(os.path.join(data, f) for f in os.listdir(data) if f.startswith("korve-log."))
                    with open(segment, "rb") as f:
                        log = f.read()
                    with open(segment, "wb") as f:
                        f.write(damage(log))
                    with self.assertRaises(RuntimeError) as caught:
                        Server("appendonly", "yes", port=port, root=root)
                    self.assertIn("is damaged at byte", str(caught.exception))
                    with open(segment, "rb") as f:
                        self.assertEqual(f.read(), damage(log), "no file is changed")
                finally:
                    server.stop()


# Values a text literal could not carry unquoted: quotes, backslashes, a '$',
# line breaks, numbers at the edges, lists.
TRICKY_VALUES: Dict[str, Any] = {
    "quotes": "it's \"quoted\"",
    "backslashes": "C:\\dir\\ \\' $v",
    "lines": "one\ntwo\r\n\x00three",
    "int": 2 ** 53,
    "negative": -17,
    "float": 0.1,
    "bool": True,
    "null": None,
    "numbers": [1, 2.5, -3],
    "strings": ["a'", "b\\", ""],
}


def _persistence(conn: korvedb.Connection) -> Dict[str, str]:
    info = conn.run("INFO PERSISTENCE").info
    return dict(line.split(":", 1) for line in info.split("\r\n") if line)


def _nodes(conn: korvedb.Connection) -> List[Dict[str, Any]]:
    rows = conn.run("MATCH (t:T) RETURN t").data()
    return sorted((dict(row["t"].properties) for row in rows), key=repr)


def _wait_for(check: Callable[[], bool], seconds: float = 30) -> bool:
    deadline = time.time() + seconds
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


class ReplicationTest(unittest.TestCase):
    def test_a_slave_gets_parameter_writes_with_their_typed_values(self) -> None:
        master = Server()
        slave = None
        try:
            slave = Server("slave-of-host", "127.0.0.1", "slave-of-port", str(master.port))
            with korvedb.connect("127.0.0.1", master.port) as m, korvedb.connect("127.0.0.1", slave.port) as s:
                m.run("CREATE (:Ready)").status
                self.assertTrue(_wait_for(lambda: s.run("MATCH (r:Ready) RETURN r").data() != []), slave.output())
                for name, value in TRICKY_VALUES.items():
                    m.run("CREATE (:T {name: $name, v: $v})", name=name, v=value).status
                m.run("MATCH (t:T {name: $name}) SET t.v = $v", name="int", v=-5).status
                m.run("CREATE DATABASE other").status
                m.run("CREATE (:T {name: $name})", name="elsewhere", database="other").status
                expected = _nodes(m)
                self.assertTrue(_wait_for(lambda: _nodes(s) == expected), (_nodes(s), expected))
                self.assertEqual(s.run("MATCH (t:T) RETURN t.name", database="other").value(), "elsewhere")
                self.assertEqual(s.run("MATCH (t:T {name: $n}) RETURN t.v", n="quotes").value(),
                                 TRICKY_VALUES["quotes"])
        finally:
            if slave is not None:
                slave.stop()
            master.stop()


if __name__ == "__main__":
    unittest.main()
