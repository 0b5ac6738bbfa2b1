"""Starts a real korvedb-server for the driver tests, in a private folder on a free loopback port."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Tuple


def free_port(taken: Tuple[int, ...] = ()) -> int:
    """A loopback port nothing listens on, other than those in ``taken``."""
    # Below the ephemeral range, so that no outgoing connection takes it first.
    for attempt in range(200):
        port = 20000 + (os.getpid() * 7919 + int(time.time() * 1000) + attempt * 37) % 12000
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                time.sleep(0.01)
    raise RuntimeError("no free port")


class Server:
    """One server process; ``stop()`` ends it and removes its folder."""

    def __init__(self, *settings: str, port: int = 0, root: str = "") -> None:
        """``root``: the folder of an earlier server (stopped with keep=True), to start on its data."""
        binary = os.environ.get("KORVE_SERVER_BIN")
        if not binary:
            raise RuntimeError("KORVE_SERVER_BIN names the korvedb-server to test")
        self.root = root or tempfile.mkdtemp(prefix="korve-py-")
        self.bin = os.path.join(self.root, "korve", "bin")
        for sub in ("korve/bin", "korve/data", "korve/logs", "import"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        self.port = port or free_port()
        self.log = open(os.path.join(self.root, "server.out"), "ab")
        self.process = subprocess.Popen([binary, "port", str(self.port), "log-level", "2", *settings],
                                        cwd=self.bin, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.process.poll() is not None:
                self.log.close()
                raise RuntimeError(f"the server ended at start: {self.output()}")
            try:
                # The port accepts before the data is loaded (and a start can
                # still fail then); the first reply comes after the load.
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as probe:
                    probe.sendall(b"SHOW DATABASES")
                    if probe.recv(1):
                        return
            except OSError:
                pass
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the server did not listen in time")

    def output(self) -> str:
        with open(os.path.join(self.root, "server.out"), "rb") as f:
            return f.read().decode(errors="replace")

    def kill(self) -> int:
        """Ends the server with SIGKILL, as a crash would; its folder stays."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()
        return self.process.returncode

    def stop(self, keep: bool = False) -> int:
        """Ends the server; its folder is removed unless ``keep``."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.log.closed:
            self.log.close()
        if not keep and not os.environ.get("KORVE_KEEP_E2E"):
            shutil.rmtree(self.root, ignore_errors=True)
        return self.process.returncode
