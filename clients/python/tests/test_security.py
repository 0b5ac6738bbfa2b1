"""Protocol 2 with a password set, and writes with parameters in the write
log: they survive a restart although their text alone lacks the values."""

from __future__ import annotations

import unittest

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


if __name__ == "__main__":
    unittest.main()
