"""The driver against a real server: queries with parameters, values, errors,
databases, streaming and discard, and losing the connection."""

from __future__ import annotations

import datetime
import threading
import unittest
from zoneinfo import ZoneInfo

import msgpack

import korvedb
from korvedb import Duration, Node, Path, Relationship
from korvedb.temporal import decode_temporal, encode_temporal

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

    def test_integers_are_64_bit_both_ways(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "wide")
        edges = [2**31, -(2**31) - 1, 2**53 + 1, 2**63 - 1, -(2**63)]
        conn.run("CREATE (:W {v: $v, all: $all})", v=2**53 + 1, all=edges).status
        # Literals too: beyond 32 bits they stay integers, in the store and on the wire.
        conn.run("CREATE (:W {v: 9223372036854775807, all: [2147483648, 9007199254740993]})").status
        node = conn.run("MATCH (w:W {v: $v}) RETURN w", v=2**53 + 1).value()
        self.assertEqual(node.properties, {"v": 2**53 + 1, "all": edges})
        self.assertIsNone(conn.run("MATCH (w:W {v: $v}) RETURN w", v=2**53).value())
        rows = [r.values() for r in conn.run("MATCH (w:W) WHERE w.v > $low RETURN w.v, w.all ORDER BY w.v", low=2**53)]
        self.assertEqual(rows, [[2**53 + 1, edges], [2**63 - 1, [2**31, 2**53 + 1]]])
        self.assertEqual(conn.run("RETURN -9223372036854775808 AS x").value(), -(2**63))
        with self.assertRaises(korvedb.KorveError) as refused:
            conn.run("RETURN 9223372036854775808 AS x").value()
        self.assertIn("does not fit 64 bits", str(refused.exception))

    def test_temporal_values_as_python_types(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "temporal")
        record = conn.run("RETURN date('2024-01-31') AS d, localtime('12:31:14.645876123') AS lt, "
                          "time('12:31:14+01:00') AS t, localdatetime('2024-01-31T23:59:59.5') AS ldt, "
                          "datetime('2024-07-01T12:00[Europe/Stockholm]') AS dt, "
                          "duration('P1Y2M3DT4.000000005S') AS dur").single()
        stockholm = ZoneInfo("Europe/Stockholm")
        self.assertEqual(record["d"], datetime.date(2024, 1, 31))
        self.assertEqual(record["lt"], datetime.time(12, 31, 14, 645876))
        self.assertEqual(record["t"], datetime.time(12, 31, 14, tzinfo=datetime.timezone(datetime.timedelta(hours=1))))
        self.assertEqual(record["ldt"], datetime.datetime(2024, 1, 31, 23, 59, 59, 500000))
        self.assertEqual(record["dt"], datetime.datetime(2024, 7, 1, 12, 0, tzinfo=stockholm))
        self.assertEqual(record["dt"].tzinfo.key, "Europe/Stockholm")
        self.assertEqual(record["dur"], Duration(months=14, days=3, seconds=4, nanoseconds=5))

        # Parameters travel as the same types, and stored values come back so.
        at = datetime.datetime(2024, 3, 31, 2, 30, tzinfo=datetime.timezone.utc)
        conn.run("CREATE (:E {on: $on, at: $at, took: $took, days: [date('2024-01-01'), date('2024-01-02')]})",
                 on=datetime.date(1984, 10, 11), at=at, took=Duration(days=1, nanoseconds=1)).status
        node = conn.run("MATCH (e:E) RETURN e").value()
        self.assertEqual(node["on"], datetime.date(1984, 10, 11))
        self.assertEqual(node["at"], at)
        self.assertEqual(node["took"], Duration(days=1, nanoseconds=1))
        self.assertEqual(node["days"], [datetime.date(2024, 1, 1), datetime.date(2024, 1, 2)])
        self.assertEqual(conn.run("RETURN $d.year AS y", d=datetime.date(1984, 10, 11)).value(), 1984)
        with self.assertRaises(TypeError):
            conn.run("RETURN $x", x=object())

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

    def test_explain_and_profile(self) -> None:
        conn = self.connect()
        self.fresh_database(conn, "profiled")
        conn.run("CREATE (:P {k: 1})-[:R]->(:P {k: 2}), (:P {k: 3})").status
        query = "MATCH (a:P)-[:R]->(b) RETURN a.k + b.k AS s"
        # EXPLAIN answers the plan as information and runs nothing.
        plan = conn.run("EXPLAIN " + query)
        self.assertEqual(plan.info, "Project a.k + b.k AS s\n  Expand (a:P)-[:R]->(b)\n    NodeByLabelScan (a:P)\n")
        self.assertIsNone(plan.profile)
        # PROFILE gives the statement's rows and, in the summary, the rows
        # and time of each operator.
        result = conn.run("PROFILE " + query)
        self.assertEqual([r["s"] for r in result], [3])
        lines = result.profile.splitlines()
        self.assertEqual([line.split("  time=")[0] for line in lines],
                         ["Project a.k + b.k AS s  rows=1", "  Expand (a:P)-[:R]->(b)  rows=1",
                          "    NodeByLabelScan (a:P)  rows=3"])
        for line in lines:
            self.assertRegex(line, r"  time=\d+\.\d{3} ms$")
        self.assertIsNone(conn.run(query).profile)
        # Its writes happen and count.
        created = conn.run("PROFILE UNWIND [1, 2] AS x CREATE (:W {x: x})")
        self.assertEqual(created.counters["add_nodes"], 2)
        self.assertIn("Create (:W {x: x})  rows=2", created.profile)
        with self.assertRaises(korvedb.QuerySemanticError) as refused:
            conn.run("PROFILE MATCH (n:W) RETURN n.x")
        self.assertIn("runs on the executor", refused.exception.message)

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


class TemporalCodecTest(unittest.TestCase):
    """The extension values of temporal values, without a server."""

    def test_values_round_trip_through_their_extensions(self) -> None:
        utc_plus_2 = datetime.timezone(datetime.timedelta(hours=2))
        values = [
            datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1969, 12, 31),
            datetime.time(0, 0, 0, 1), datetime.time(23, 59, 59, 999999, tzinfo=utc_plus_2),
            datetime.datetime(1969, 12, 31, 23, 59, 59, 500000),
            datetime.datetime(2024, 10, 27, 2, 30, fold=1, tzinfo=ZoneInfo("Europe/Berlin")),
            datetime.datetime(2024, 1, 1, tzinfo=utc_plus_2),
            Duration(months=-1, days=2, seconds=-3, nanoseconds=999999999),
        ]
        for value in values:
            with self.subTest(value=value):
                ext = encode_temporal(value)
                back = decode_temporal(ext.code, ext.data)
                self.assertEqual(back, value)
                self.assertEqual(type(back), type(value))
                if isinstance(value, datetime.datetime):
                    self.assertEqual(back.utcoffset(), value.utcoffset())

    def test_out_of_range_values_stay_extensions_and_nanoseconds_carry(self) -> None:
        far = msgpack.packb([365241780471])  # +999999999-12-31
        self.assertEqual(decode_temporal(16, far), msgpack.ExtType(16, far))
        self.assertEqual(Duration(seconds=1, nanoseconds=-1), Duration(seconds=0, nanoseconds=999999999))
        self.assertIsNone(encode_temporal("2024-01-31"))
