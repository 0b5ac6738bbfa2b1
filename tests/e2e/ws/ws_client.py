#!/usr/bin/env python3
"""Speaks WebSocket to a running korvedb-server: the python3-websockets
client library for the handshake, replies, fragments, ping and close, and a
raw socket for what a library will not send (coalesced and split frames, an
unmasked frame, oversized headers and frames).

Usage: ws_client.py PORT SCENARIO...   Prints one line per scenario and
"N passed, N failed" last; exit status 0 when every scenario passed.
"""
import asyncio
import base64
import hashlib
import os
import socket
import struct
import sys
import time

import websockets

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HOST = "127.0.0.1"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def parse_reply(data):
    """Splits a reply into (kind, fields, body): fields are the ten result
    header integers of a "*" reply, body the encoded result set."""
    if isinstance(data, str):
        data = data.encode()
    kind = data[:1]
    if kind == b"@":
        check(data == b"@", f"OK reply with trailing bytes {data!r}")
        return "@", None, b""
    head, sep, rest = data[1:].partition(b"\r\n")
    check(sep, f"reply without CR LF: {data[:60]!r}")
    if kind in (b"#", b"$"):
        check(int(head) == len(rest), f"text length {head!r} for {len(rest)} bytes")
        return kind.decode(), None, rest
    check(kind == b"*", f"unknown reply {data[:60]!r}")
    fields = [int(f) for f in head.split(b",")]
    check(len(fields) == 10, f"result header {head!r}")
    body = rest[:fields[9]]
    check(rest[fields[9]:] == b"\r\n", f"result body of {fields[9]} bytes not followed by CR LF only")
    return "*", fields, body


class Payload:
    """Reads just enough of a result payload to count its rows and collect
    its strings (names and property texts)."""

    def __init__(self, body):
        self.b, self.at, self.strings = body, 0, []

    def byte(self):
        check(self.at < len(self.b), "payload ends early")
        self.at += 1
        return self.b[self.at - 1]

    def uint(self):
        check(self.at + 4 <= len(self.b), "payload ends early")
        self.at += 4
        return struct.unpack(">I", self.b[self.at - 4:self.at])[0]

    def text(self):
        n = self.uint()
        check(self.at + n <= len(self.b), "string runs past the payload")
        self.at += n
        self.strings.append(self.b[self.at - n:self.at].decode())

    def value(self, t):
        if t in (1, 2, 3, 4):
            self.text()
        else:
            check(t in (5, 6, 7), f"value type {t}")
            for _ in range(self.uint()):
                self.text()

    def props(self):
        for _ in range(self.uint()):
            self.uint()
            self.value(self.uint())

    def rows(self):
        check(self.byte() == 1, "no start tag")
        for _ in range(3):
            for _ in range(self.uint()):
                self.text()
        check(self.byte() == 6, "no node block")
        for _ in range(self.uint()):
            self.uint()
            for _ in range(self.uint()):
                self.uint()
            self.props()
        check(self.byte() == 7, "no link block")
        for _ in range(self.uint()):
            self.uint(), self.uint(), self.uint()
            if self.byte() == 17:
                self.uint()
            self.props()
        check(self.byte() == 20, "no row block")
        count = self.uint()
        for _ in range(count):
            check(self.byte() == 19, "no row tag")
            for _ in range(self.uint()):
                t = self.byte()
                if t in (8, 9):
                    self.uint()
                elif t == 10:
                    for _ in range(self.uint()):
                        self.uint()
                elif t != 18:
                    self.value(t)
        check(self.byte() == 3 and self.at == len(self.b), "no end tag at the end")
        return count


def result_rows(data):
    """(row count, strings) of a successful result reply."""
    kind, fields, body = parse_reply(data)
    check(kind == "*" and fields[0] == 1, f"not a successful result: {data[:80]!r}")
    if not body:
        return 0, []
    p = Payload(body)
    return p.rows(), p.strings


# ---- raw client -------------------------------------------------------------------

def mask_frame(opcode, payload, fin=True, masked=True, key=b"\x11\x22\x33\x44"):
    head = bytes([(0x80 if fin else 0) | opcode])
    bit = 0x80 if masked else 0
    n = len(payload)
    if n <= 125:
        head += bytes([bit | n])
    elif n <= 0xFFFF:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + payload
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Raw:
    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=15)
        self.buf = b""

    def close(self):
        self.sock.close()

    def recv_some(self):
        data = self.sock.recv(65536)
        self.buf += data
        return data

    def handshake(self, key=None, extra=b""):
        key = key or base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET / HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\n" + extra + b"Sec-WebSocket-Key: " + key +
                          b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        return key

    def read_handshake(self, key):
        while b"\r\n\r\n" not in self.buf:
            check(self.recv_some(), "closed during the handshake")
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        check(head.startswith(b"HTTP/1.1 101 "), f"no 101 reply: {head!r}")
        check(b"Sec-WebSocket-Accept: " + accept in head, "wrong accept value")

    def read_frame(self):
        """(opcode, payload) of the next server frame; None when the server closed."""
        while True:
            if len(self.buf) >= 2:
                b0, b1 = self.buf[0], self.buf[1]
                check(b1 & 0x80 == 0, "server frame is masked")
                n, at = b1 & 0x7F, 2
                if n == 126 and len(self.buf) >= 4:
                    n, at = struct.unpack(">H", self.buf[2:4])[0], 4
                elif n == 127 and len(self.buf) >= 10:
                    n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
                if (b1 & 0x7F) < 126 or at > 2:
                    if len(self.buf) >= at + n:
                        check(b0 & 0x80, "server frame without FIN")
                        payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
                        return b0 & 0x0F, payload
            if not self.recv_some():
                check(not self.buf, f"closed inside a frame: {self.buf[:40]!r}")
                return None

    def expect_closed(self):
        while True:
            try:
                data = self.recv_some()
            except ConnectionResetError:
                return
            if not data:
                return


def open_raw(port):
    raw = Raw(port)
    raw.read_handshake(raw.handshake())
    return raw


# ---- scenarios ----------------------------------------------------------------------

async def s_replies(port):
    async with websockets.connect(f"ws://{HOST}:{port}/") as ws:
        await ws.send("CREATE (a:Person {name: 'Ann', city: 'Zürich'})")
        reply = await ws.recv()
        check(isinstance(reply, str), "a reply without body should be a text frame")
        kind, fields, body = parse_reply(reply)
        check(kind == "*" and fields[0] == 1 and fields[3] == 1 and body == b"", f"CREATE reply {reply!r}")

        await ws.send("MATCH (n:Person) RETURN n")
        reply = await ws.recv()
        check(isinstance(reply, bytes), "a reply with a result body should be a binary frame")
        rows, strings = result_rows(reply)
        check(rows == 1 and "Zürich" in strings and "Ann" in strings, f"MATCH gave {rows} rows, {strings}")

        await ws.send("MATCH (n:Person RETURN n")
        kind, fields, body = parse_reply(await ws.recv())
        check(kind == "*" and fields[0] == 3 and body == b"", "syntax error reply")


async def s_fragmented(port):
    async with websockets.connect(f"ws://{HOST}:{port}/") as ws:
        await ws.send("CREATE (a:Frag {n: 1})")
        parse_reply(await ws.recv())
        await ws.send("MATCH (n:Frag) RETURN n")
        whole = await ws.recv()
        await ws.send(["MATCH (n:Fr", "ag) RET", "URN n"])  # one message in three frames
        check(await ws.recv() == whole, "fragmented query answered differently")


async def s_ping(port):
    async with websockets.connect(f"ws://{HOST}:{port}/", ping_interval=None) as ws:
        pong = await ws.ping(b"korve-ping")
        await asyncio.wait_for(pong, 10)
        await ws.send("MATCH (n) RETURN n")  # the connection still serves queries
        kind, fields, _ = parse_reply(await ws.recv())
        check(kind == "*", "no reply after the ping")


async def s_close(port):
    ws = await websockets.connect(f"ws://{HOST}:{port}/")
    await ws.close(1000, "bye")
    check(ws.close_code == 1000, f"server answered the close with {ws.close_code}")


def s_coalesced(port):
    raw = open_raw(port)
    queries = [b"CREATE (a:Both {n: 1})", b"CREATE (b:Both {n: 2})", b"MATCH (n:Both) RETURN n"]
    raw.sock.sendall(b"".join(mask_frame(1, q) for q in queries))  # one write, three frames
    replies = [raw.read_frame() for _ in queries]
    check(all(r is not None for r in replies), "fewer replies than frames")
    check([parse_reply(p)[1][3] for _, p in replies[:2]] == [1, 1], "each CREATE adds one node")
    check(replies[2][0] == 2, "result with body not in a binary frame")
    check(result_rows(replies[2][1])[0] == 2, "MATCH after two CREATEs")
    raw.close()


def s_split(port):
    raw = open_raw(port)
    frame = mask_frame(1, b"MATCH (n) RETURN n" + b" " * 300)  # 16-bit length form
    for piece in (frame[:1], frame[1:3], frame[3:9], frame[9:200], frame[200:]):
        raw.sock.sendall(piece)
        time.sleep(0.05)
    op, payload = raw.read_frame()
    check(parse_reply(payload)[0] == "*", "no result for a frame sent in pieces")
    raw.close()


def s_unmasked(port):
    raw = open_raw(port)
    raw.sock.sendall(mask_frame(1, b"CREATE (x:Unmasked)", masked=False))
    frame = raw.read_frame()
    check(frame is not None and frame[0] == 8, f"expected a close frame, got {frame!r}")
    check(frame[1][:2] == struct.pack(">H", 1002), f"close status {frame[1]!r}")
    raw.expect_closed()
    raw.close()
    # The unmasked request was not run.
    raw = open_raw(port)
    raw.sock.sendall(mask_frame(1, b"MATCH (n:Unmasked) RETURN n"))
    check(result_rows(raw.read_frame()[1])[0] == 0, "the unmasked request created a node")
    raw.close()


def refused_handshake(port, extra, key=None):
    raw = Raw(port)
    raw.handshake(key=key, extra=extra)
    raw.expect_closed()
    check(raw.buf == b"", f"answered an oversized handshake: {raw.buf[:60]!r}")
    raw.close()


def s_oversized_header(port):
    refused_handshake(port, b"X-Long: " + b"a" * 600 + b"\r\n")


def s_oversized_key(port):
    refused_handshake(port, b"", key=b"k" * 500)


def s_oversized_frame(port):
    raw = open_raw(port)
    # Announce a payload over the default request size limit of 64 MiB; send only the header.
    raw.sock.sendall(b"\x81\xff" + struct.pack(">Q", 64 * 1024 * 1024 + 1) + b"\x01\x02\x03\x04")
    frame = raw.read_frame()
    check(frame is not None and frame[0] == 8 and frame[1][:2] == struct.pack(">H", 1009),
          f"expected close 1009, got {frame!r}")
    raw.expect_closed()
    raw.close()


SCENARIOS = {
    "replies": s_replies, "fragmented": s_fragmented, "ping": s_ping, "close": s_close,
    "coalesced": s_coalesced, "split": s_split, "unmasked": s_unmasked,
    "oversized_header": s_oversized_header, "oversized_key": s_oversized_key,
    "oversized_frame": s_oversized_frame,
}


def main():
    port = int(sys.argv[1])
    names = sys.argv[2:] or list(SCENARIOS)
    passed = failed = 0
    for name in names:
        fn = SCENARIOS[name]
        try:
            result = fn(port)
            if asyncio.iscoroutine(result):
                asyncio.run(asyncio.wait_for(result, 60))
            print(f"PASS {name}")
            passed += 1
        except (Failure, OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
            print(f"FAIL {name}: {type(e).__name__}: {e}")
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
