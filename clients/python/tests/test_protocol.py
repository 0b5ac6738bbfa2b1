"""Protocol 2 on the wire: the hello, framing errors and limits, requests that
wait behind a stream, WebSocket binary frames, and v1 clients beside v2 ones."""

from __future__ import annotations

import asyncio
import socket
import struct
import time
import unittest

import msgpack
import websockets

from korvedb.connection import MAGIC, decode, frame

from .server import Server

HELLO = {"type": "hello", "protocol": 2, "client": "raw-test"}


class RawConnection:
    """A plain socket speaking frames, for what the driver never sends."""

    def __init__(self, port: int) -> None:
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def _fill(self) -> bool:
        chunk = self.sock.recv(1 << 16)
        self.buffer += chunk
        return bool(chunk)

    def message(self):
        """The next message, or None when the server closed the connection."""
        while len(self.buffer) < 4:
            if not self._fill():
                return None
        (n,) = struct.unpack(">I", self.buffer[:4])
        while len(self.buffer) < 4 + n:
            if not self._fill():
                return None
        body, self.buffer = self.buffer[4:4 + n], self.buffer[4 + n:]
        return decode(body)

    def until_summary(self):
        """Messages up to and including the summary or error of one request."""
        out = []
        while True:
            m = self.message()
            out.append(m)
            if m is None or m["type"] in ("summary", "error"):
                return out

    def closed(self) -> bool:
        while True:
            try:
                if not self._fill():
                    return True
            except ConnectionResetError:
                return True

    def v1(self, text: str) -> bytes:
        self.send(text.encode())
        self._fill()
        data, self.buffer = self.buffer, b""
        return data

    def close(self) -> None:
        self.sock.close()


class ProtocolTest(unittest.TestCase):
    server: Server

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = Server("save-strategy", "0", "max-request-size", "4096")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.stop()

    def raw(self) -> RawConnection:
        conn = RawConnection(self.server.port)
        self.addCleanup(conn.close)
        return conn

    def welcomed(self) -> RawConnection:
        conn = self.raw()
        conn.send(MAGIC + frame(HELLO))
        welcome = conn.message()
        self.assertEqual(welcome["type"], "welcome")
        self.assertEqual(welcome["protocol"], 2)
        self.assertEqual(welcome["database"], "default")
        return conn

    def test_malformed_input_gets_an_error_frame_then_the_close(self) -> None:
        run = {"type": "run", "query": "MATCH (n) RETURN n", "params": {}}
        cases = [
            ("no hello first", MAGIC + frame(run), "ProtocolError", "first message must be a hello"),
            ("empty frame", MAGIC + frame(HELLO) + b"\0\0\0\0", "ProtocolError", "empty body"),
            ("not MessagePack", MAGIC + frame(HELLO) + b"\0\0\0\1\xc1", "ProtocolError", "not MessagePack"),
            ("unknown type", MAGIC + frame(HELLO) + frame({"type": "jump"}), "ProtocolError", "unknown message"),
            ("second hello", MAGIC + frame(HELLO) + frame(HELLO), "ProtocolError", "hello sent twice"),
            ("wrong version", MAGIC + frame({**HELLO, "protocol": 3}), "ProtocolError", "protocol 2"),
            ("over the size limit", MAGIC + frame(HELLO) + struct.pack(">I", 5000), "LimitError",
             "request too large: the limit is 4096 bytes"),
        ]
        for name, data, kind, text in cases:
            with self.subTest(name):
                conn = self.raw()
                conn.send(data)
                messages = []
                while (m := conn.message()) is not None and m["type"] != "error":
                    messages.append(m["type"])
                self.assertIsNotNone(m, f"closed without an error frame after {messages}")
                self.assertEqual(m["kind"], kind)
                self.assertIn(text, m["message"])
                self.assertTrue(conn.closed())

    def test_frames_split_and_joined_arbitrarily(self) -> None:
        conn = self.raw()
        data = MAGIC + frame(HELLO) + frame({"type": "run", "query": "CREATE (:Split {k: $k})", "params": {"k": 1}})
        data += frame({"type": "run", "query": "MATCH (n:Split) RETURN n.k", "params": {}})
        conn.send(data[:len(MAGIC) + 3])  # the magic must arrive whole; everything after may be cut anywhere
        for i in range(len(MAGIC) + 3, len(data), 5):
            conn.send(data[i:i + 5])
        self.assertEqual(conn.message()["type"], "welcome")
        self.assertEqual(conn.until_summary()[-1]["counters"]["add_nodes"], 1)
        header, rows, summary = conn.until_summary()
        self.assertEqual(header["columns"], ["n.k"])
        self.assertEqual(rows["rows"], [[1]])
        self.assertEqual(summary["status"], 1)

    def test_requests_behind_a_stream_wait_for_it(self) -> None:
        conn = self.welcomed()
        for _ in range(10):
            conn.send(frame({"type": "run", "query": "CREATE " + ", ".join(["(:W {p: $p})"] * 100),
                             "params": {"p": "p" * 30}}))
            self.assertEqual(conn.until_summary()[-1]["type"], "summary")
        # Two requests at once: every row of the first comes before the second's header.
        conn.send(frame({"type": "run", "query": "MATCH (n:W) RETURN n", "params": {}}) +
                  frame({"type": "run", "query": "MATCH (n:W) RETURN n.p", "params": {}}))
        first = conn.until_summary()
        second = conn.until_summary()
        self.assertEqual([m["type"] for m in first[:1] + first[-1:]], ["header", "summary"])
        self.assertEqual(sum(len(m["rows"]) for m in first if m["type"] == "rows"), 1000)
        self.assertEqual(second[0]["columns"], ["n.p"])
        self.assertEqual(sum(len(m["rows"]) for m in second if m["type"] == "rows"), 1000)

    def test_discard_drops_the_rows_still_on_the_server(self) -> None:
        conn = self.welcomed()
        pad = "p" * 1000
        for _ in range(100):  # frames within this server's 4096-byte request limit
            conn.send(frame({"type": "run", "query": "CREATE " + ", ".join(["(:D {p: $p})"] * 200),
                             "params": {"p": pad}}))
            self.assertEqual(conn.until_summary()[-1]["type"], "summary")
        # A small receive buffer keeps the server from sending far ahead.
        small = RawConnection.__new__(RawConnection)
        small.sock = socket.socket()
        small.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        small.sock.settimeout(20)
        small.sock.connect(("127.0.0.1", self.server.port))
        small.buffer = b""
        self.addCleanup(small.close)
        small.send(MAGIC + frame(HELLO) + frame({"type": "run", "query": "MATCH (n:D) RETURN n", "params": {}}))
        self.assertEqual(small.message()["type"], "welcome")
        self.assertEqual(small.message()["columns"], ["n"])
        small.send(frame({"type": "discard"}))
        # Not reading for a moment: the server can send no more than the
        # socket buffers hold before it has taken the discard.
        time.sleep(0.5)
        messages = small.until_summary()
        rows = sum(len(m["rows"]) for m in messages if m["type"] == "rows")
        summary = messages[-1]
        self.assertTrue(summary.get("discarded"), [(m["type"], len(m.get("rows", []))) for m in messages])
        self.assertEqual(summary["counters"]["result"], 20_000)
        self.assertLess(rows, 10_000)  # of 20 MB of rows, a few MB at most were on their way
        # The connection goes on.
        small.send(frame({"type": "run", "query": "MATCH (n:D) RETURN n.p LIMIT 1", "params": {}}))
        self.assertEqual(small.until_summary()[1]["rows"], [[pad]])

    def test_a_discard_after_the_end_is_ignored(self) -> None:
        conn = self.welcomed()
        conn.send(frame({"type": "run", "query": "MATCH (n:Nothing) RETURN n", "params": {}}))
        self.assertEqual(conn.until_summary()[-1].get("discarded"), None)
        conn.send(frame({"type": "discard"}) + frame({"type": "run", "query": "SHOW DATABASES", "params": {}}))
        header, summary = conn.until_summary()
        self.assertEqual(header["columns"], [])
        self.assertIn("default", summary["info"])

    def test_v1_clients_are_unchanged_beside_v2_ones(self) -> None:
        v2 = self.welcomed()
        v1 = self.raw()
        self.assertEqual(v1.v1("CREATE (:Both {k: 1})"), b"*1,0,0,1,0,0,0,0,0,0\r\n\r\n")
        # A parameter stays the syntax error at the '$' it always was.
        self.assertEqual(v1.v1("MATCH (n {k: $k}) RETURN n"), b"*3,13,0,0,0,0,0,0,0,0\r\n\r\n")
        # Bytes that start like the magic without being it are an ordinary bad request.
        other = self.raw()
        self.assertEqual(other.v1("\xffKORVE"), b"*3,0,0,0,0,0,0,0,0,0\r\n\r\n")
        v2.send(frame({"type": "run", "query": "MATCH (n:Both) RETURN n.k", "params": {}}))
        self.assertEqual(v2.until_summary()[1]["rows"], [[1]])
        self.assertEqual(v1.v1("SHOW DATABASES"), b"#9\r\ndefault\r\n")

    def test_sync_is_refused(self) -> None:
        conn = self.welcomed()
        conn.send(frame({"type": "run", "query": "SYNC", "params": {}}))
        (error,) = conn.until_summary()
        self.assertEqual(error["kind"], "SemanticError")

    def test_websocket_binary_frames(self) -> None:
        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{self.server.port}/", max_size=None) as ws:
                await ws.send(MAGIC + frame(HELLO))
                welcome = await ws.recv()
                self.assertIsInstance(welcome, bytes)
                self.assertEqual(decode(welcome[4:])["type"], "welcome")
                await ws.send(frame({"type": "run", "query": "CREATE (:Web {name: $n})", "params": {"n": "ws"}}))
                got = b""
                while True:
                    msg = await ws.recv()
                    self.assertIsInstance(msg, bytes)  # binary, whatever the bytes
                    got += msg
                    messages = split(got)
                    if messages and messages[-1]["type"] in ("summary", "error"):
                        break
                self.assertEqual(messages[-1]["counters"]["add_nodes"], 1)
                await ws.send(frame({"type": "run", "query": "MATCH (n:Web) RETURN n", "params": {}}))
                got = b""
                while not (split(got) and split(got)[-1]["type"] == "summary"):
                    got += await ws.recv()
                header, rows, summary = split(got)
                node = rows["rows"][0][0]
                self.assertEqual((sorted(node.labels), node["name"]), (["Web"], "ws"))
                # A frame that breaks the protocol ends the WebSocket session too.
                await ws.send(b"\0\0\0\0")
                error = split(await ws.recv())[0]
                self.assertEqual(error["kind"], "ProtocolError")

        def split(data: bytes):
            out, pos = [], 0
            while pos + 4 <= len(data):
                (n,) = struct.unpack(">I", data[pos:pos + 4])
                if pos + 4 + n > len(data):
                    break
                out.append(decode(data[pos + 4:pos + 4 + n]))
                pos += 4 + n
            return out

        asyncio.run(asyncio.wait_for(session(), 30))


if __name__ == "__main__":
    unittest.main()
