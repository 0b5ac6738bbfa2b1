"""The driver against a real server: queries with parameters, values, errors,
databases, streaming and discard, and losing the connection."""

from __future__ import annotations

import threading
import unittest

import korvedb
from korvedb import Node, Path, Relationship

from .server import Server


class DriverTest(unittest.TestCase):
    server: Server

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = Server("save-strategy", "0")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.stop()

    def connect(self, **kw) -> korvedb.Connection:
        conn = korvedb.connect("127.0.0.1", self.server.port, timeout=30, **kw)
        self.addCleanup(conn.close)
        return conn

    def fresh_database(self, conn: korvedb.Connection, name: str) -> None:
        conn.run("CREATE DATABASE " + name).status
        conn.use(name)

    def test_parameters_records_and_summary(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "people")
        created = conn.run("CREATE (:Person {name: $a, age: $x}), (:Person {name: $b, age: $y})",
                           a="Ann", x=41, b="Bob", y=25)
        self.assertEqual(created.columns, [])
        self.assertEqual(list(created), [])
        self.assertEqual(created.counters["add_nodes"], 2)
        self.assertEqual(created.status, 1)
        self.assertGreaterEqual(created.time, 0.0)

        result = conn.run("MATCH (p:Person) WHERE p.age > $age RETURN p.name, p.age", age=30)
        self.assertEqual(result.columns, ["p.name", "p.age"])
        record = result.single()
        self.assertEqual(record["p.name"], "Ann")
        self.assertEqual(record[1], 41)
        self.assertEqual(record.data(), {"p.name": "Ann", "p.age": 41})
        self.assertEqual(result.counters["result"], 1)
        with self.assertRaises(KeyError):
            record["missing"]

        rows = conn.run("MATCH (p:Person) RETURN p.name").data()
        self.assertCountEqual(rows, [{"p.name": "Ann"}, {"p.name": "Bob"}])
        self.assertEqual(conn.run("MATCH (p:Person {name: $n}) RETURN p.age", n="Bob").value(), 25)
        self.assertIsNone(conn.run("MATCH (p:Person {name: 'Eve'}) RETURN p.age").value())
        with self.assertRaises(ValueError):
            conn.run("MATCH (p:Person) RETURN p").single()
        # A dict works as well as keywords, also for names that clash with arguments.
        self.assertEqual(conn.run("MATCH (p:Person {name: $query}) RETURN p.age", {"query": "Ann"}).value(), 41)

    def test_typed_values_round_trip(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "typed")
        values = {"s": "it's \"quoted\" $x", "i": -7, "f": 2.5, "t": True, "ints": [1, 2, 3], "strs": ["a", "b"]}
        conn.run("CREATE (:V {s: $s, i: $i, f: $f, t: $t, ints: $ints, strs: $strs})", **values).status
        node = conn.run("MATCH (v:V) RETURN v").value()
        self.assertIsInstance(node, Node)
        self.assertEqual(node.labels, frozenset({"V"}))
        self.assertEqual(node.properties, values)
        self.assertEqual(node["s"], values["s"])

    def test_graph_values_and_networkx(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "graph")
        conn.run("CREATE (:P {name: 'Ann'})-[:KNOWS {since: 2020}]->(:P {name: 'Bob'})-[:KNOWS]->(:P {name: 'Cy'})")
        a, k, b = conn.run("MATCH (a {name: 'Ann'})-[k]->(b) RETURN a, k, b").single()
        self.assertIsInstance(k, Relationship)
        self.assertEqual((k.type, k.start, k.end, k["since"]), ("KNOWS", a.id, b.id, 2020))
        paths = [r[0] for r in conn.run("MATCH (a {name: 'Ann'})-[p*1..2]->(b) RETURN p")]
        self.assertEqual([len(p) for p in paths], [1, 2])
        longest = paths[1]
        self.assertIsInstance(longest, Path)
        self.assertEqual([n["name"] for n in longest.nodes], ["Ann", "Bob", "Cy"])
        self.assertEqual([(s["name"], r.type, e["name"]) for s, r, e in longest],
                         [("Ann", "KNOWS", "Bob"), ("Bob", "KNOWS", "Cy")])

        graph = conn.run("MATCH (a)-[k]->(b) RETURN a, k, b").to_networkx()
        self.assertEqual(sorted(d["name"] for _, d in graph.nodes(data=True)), ["Ann", "Bob", "Cy"])
        self.assertEqual(graph.number_of_edges(), 2)
        self.assertTrue(all(d["type"] == "KNOWS" for _, _, d in graph.edges(data=True)))

    def test_errors_carry_kind_message_position_and_status(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "errors")
        conn.run("CREATE (:P {k: 1})-[:R]->(:P {k: 2})").status
        cases = [
            ("MATCH (n\nRETURN n", {}, korvedb.QuerySyntaxError, "unexpected RETURN", 3, (9, 2, 1)),
            ("MATCH (n {k: $k}) RETURN n", {}, korvedb.QuerySemanticError, "missing parameter $k", 25, None),
            ("MATCH (n {k: $k}) RETURN n", {"k": {"a": 1}}, korvedb.QueryTypeError, "is a map", 14, None),
            ("MATCH (n:P {k: 1}) DELETE n", {}, korvedb.ConstraintError, "DETACH", 21, None),
            ("CALL db.nothing()", {}, korvedb.QuerySemanticError, "unknown procedure", 27, None),
            ("USE nowhere", {}, korvedb.DatabaseError, "no database found", 0, None),
        ]
        for query, params, cls, text, status, where in cases:
            with self.subTest(query=query):
                with self.assertRaises(cls) as caught:
                    conn.run(query, **params)
                e = caught.exception
                self.assertIsInstance(e, korvedb.KorveError)
                self.assertIn(text, e.message)
                self.assertEqual(e.status, status)
                self.assertEqual(e.kind, cls.kind)
                if where:
                    self.assertEqual((e.position, e.line, e.column), where)
                else:
                    self.assertIsNone(e.position)
        # Nothing of the failed requests ran, and the connection goes on.
        self.assertEqual(conn.run("MATCH (n:P) RETURN n.k").counters["result"], 2)
        self.assertEqual(conn.database, "errors")

    def test_databases_use_and_per_request_database(self) -> None:
        conn = self.connect()
        conn.run("CREATE DATABASE left").status
        conn.run("CREATE DATABASE right").status
        self.assertIn("left", conn.run("SHOW DATABASES").info.split("\r\n"))
        conn.use("left")
        self.assertEqual(conn.database, "left")
        conn.run("CREATE (:Side {name: 'L'})").status
        conn.run("CREATE (:Side {name: 'R'})", database="right").status
        self.assertEqual(conn.database, "left")
        self.assertEqual(conn.run("MATCH (n:Side) RETURN n.name").value(), "L")
        self.assertEqual(conn.run("MATCH (n:Side) RETURN n.name", database="right").value(), "R")
        with self.assertRaises(korvedb.DatabaseError):
            conn.run("MATCH (n) RETURN n", database="nowhere")
        with self.assertRaises(ValueError):
            conn.use("x; DROP DATABASE left")
        # A new connection can start on a database of its choice.
        other = self.connect(database="right")
        self.assertEqual(other.database, "right")
        with self.assertRaises(korvedb.DatabaseError):
            korvedb.connect("127.0.0.1", self.server.port, database="nowhere")

    def test_streaming_discard_and_interleaved_results(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "big")
        total = 50_000
        for start in range(0, total, 2500):
            conn.run("CREATE " + ", ".join(f"(:L {{k: {i}, pad: $pad}})" for i in range(start, start + 2500)),
                     pad="x" * 1000).status
        result = conn.run("MATCH (n:L) RETURN n")
        first = next(iter(result))
        self.assertEqual(first[0]["k"], 0)
        result.discard()
        # Whether rows were still on the server depends on the socket buffers
        # (test_protocol pins that down); the summary comes either way.
        self.assertEqual(result.counters["result"], total)
        self.assertEqual(conn.run("MATCH (n:L {k: 7}) RETURN n.k").value(), 7)

        # A result left half-read stays readable when the next query runs.
        partial = conn.run("MATCH (n:L) RETURN n.k")
        it = iter(partial)
        head = [next(it)[0] for _ in range(3)]
        self.assertEqual(conn.run("MATCH (n:L {k: 9}) RETURN n.k").value(), 9)
        rest = [r[0] for r in it]
        self.assertEqual(head + rest, list(range(total)))

    def test_writes_of_other_clients_during_a_stream(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "shared")
        # Large enough that most rows are still on the server when the writer runs.
        total, w = 30_000, "w" * 1000
        for start in range(0, total, 2500):
            conn.run("CREATE " + ", ".join(f"(:S {{k: {i}, w: $w}})" for i in range(start, start + 2500)), w=w).status
        stream = conn.run("MATCH (n:S) RETURN n, n.w")
        it = iter(stream)
        next(it)
        # Another client changes and deletes what the stream returns.
        writer = self.connect(database="shared")
        writer.run("MATCH (n:S) SET n.w = 'changed'").status
        self.assertEqual(writer.run("MATCH (n:S) DETACH DELETE n").counters["delete_nodes"], total)
        # The stream shows the data as it was when it ran.
        rows = list(it)
        self.assertEqual(len(rows), total - 1)
        self.assertTrue(all(r[1] == w and r[0]["w"] == w for r in rows))
        self.assertEqual(conn.run("MATCH (n:S) RETURN n").counters["result"], 0)

    def test_parallel_connections(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "parallel")
        conn.run("CREATE (:C {k: 1})").status
        errors = []

        def reader() -> None:
            try:
                with korvedb.connect("127.0.0.1", self.server.port, database="parallel") as c:
                    for _ in range(50):
                        assert c.run("MATCH (n:C {k: $k}) RETURN n.k", k=1).value() == 1
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=reader) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(errors, [])


class ReconnectTest(unittest.TestCase):
    def test_a_fresh_call_reconnects_after_a_lost_connection(self) -> None:
        server = Server("save-strategy", "0")
        try:
            conn = korvedb.connect("127.0.0.1", server.port, timeout=10)
            conn.run("CREATE DATABASE kept").status
            conn.use("kept")
            port = server.port
            server.stop()
            with self.assertRaises(korvedb.ConnectionLost):
                conn.run("MATCH (n) RETURN n").status
            server = Server("save-strategy", "0", port=port)
            # The new server has no database "kept": the reconnect says so.
            with self.assertRaises(korvedb.DatabaseError):
                conn.run("MATCH (n) RETURN n")
            conn.database = None
            self.assertEqual(conn.run("MATCH (n) RETURN n").counters["result"], 0)
            self.assertEqual(conn.database, "default")
            conn.close()
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
