"""The driver over the server's TLS port, against throwaway certificates made
with the openssl command for each run: the CA and the host name are checked,
client certificates are shown when the server asks, passwords travel inside."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import unittest
from typing import Any, Dict, Optional

import korvedb

from .server import Server, free_port

PASSWORD = "tls-s3cret"


def make_certificates(folder: str) -> None:
    """ca.crt signs server.crt (naming localhost only) and client.crt;
    other.crt is a CA that signed neither."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    steps = [
        ["req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=KorveTestCA"],
        ["req", "-x509", *ec, "-keyout", "other.key", "-out", "other.crt", "-subj", "/CN=Other"],
    ]
    for name in ("server", "client"):
        steps.append(["req", *ec[:-2], "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}"])
        sign = ["x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.crt", "-days", "2"]
        steps.append(sign + (["-extfile", "san.ext"] if name == "server" else []))
    for step in steps:
        subprocess.run(["openssl", *step], cwd=folder, check=True, capture_output=True)


class TlsTest(unittest.TestCase):
    folder: str
    server: Server
    tls_port: int

    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="korve-py-tls-")
        make_certificates(cls.folder)
        cls.server, cls.tls_port = cls.start()

    @classmethod
    def start(cls, *extra: str) -> Any:
        port = free_port()
        tls_port = free_port((port,))
        server = Server("requirepass", PASSWORD, "tls-port", str(tls_port), "tls-cert-file", cls.file("server.crt"),
                        "tls-key-file", cls.file("server.key"), *extra, port=port)
        return server, tls_port

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def file(cls, name: str) -> str:
        return os.path.join(cls.folder, name)

    def connect(self, host: str = "localhost", port: Optional[int] = None, **options: Any) -> korvedb.Connection:
        settings: Dict[str, Any] = {"tls": True, "ca_file": self.file("ca.crt"), "password": PASSWORD, "timeout": 10}
        settings.update(options)
        return korvedb.connect(host, port or self.tls_port, **settings)

    def test_queries_with_parameters_over_tls(self) -> None:
        with self.connect() as conn:
            self.assertIn("tls", repr(conn))
            conn.run("CREATE (:Secret {v: $v})", v="it's 'quoted'").status
            self.assertEqual(conn.run("MATCH (s:Secret) RETURN s.v").value(), "it's 'quoted'")
            # A result in several chunks, read through the TLS stream.
            conn.run("CREATE " + ", ".join("(:Many {k: %d, pad: '%s'})" % (i, "x" * 200) for i in range(5000))).status
            self.assertEqual(len(conn.run("MATCH (m:Many) RETURN m").data()), 5000)

    def test_the_certificate_and_the_name_are_checked(self) -> None:
        cases = [
            ("a CA that did not sign it", {"ca_file": self.file("other.crt")}, "localhost"),
            ("the system's CAs only", {"ca_file": None}, "localhost"),
            ("an address the certificate does not name", {}, "127.0.0.1"),
        ]
        for name, options, host in cases:
            with self.subTest(name):
                with self.assertRaises(korvedb.ConnectionLost) as caught:
                    self.connect(host, **options)
                self.assertIn("certificate", str(caught.exception).lower())

    def test_passwords_and_plain_text_on_the_tls_port(self) -> None:
        with self.assertRaises(korvedb.AuthError) as caught:
            self.connect(password="wrong")
        self.assertEqual(caught.exception.message, "invalid password")
        with self.assertRaises(korvedb.ConnectionLost):
            korvedb.connect("127.0.0.1", self.tls_port, password=PASSWORD, timeout=10)

    def test_client_certificates_when_the_server_asks(self) -> None:
        server, tls_port = self.start("tls-ca-cert-file", self.file("ca.crt"))
        try:
            with self.connect(port=tls_port, cert_file=self.file("client.crt"), key_file=self.file("client.key")) as c:
                self.assertEqual(c.run("MATCH (n) RETURN n").counters["result"], 0)
            for name, options in (("none", {}), ("one of another CA", {"cert_file": self.file("other.crt"),
                                                                       "key_file": self.file("other.key")})):
                with self.subTest(name):
                    with self.assertRaises(korvedb.ConnectionLost):
                        self.connect(port=tls_port, **options).run("MATCH (n) RETURN n")
        finally:
            server.stop()
        with self.assertRaises(ValueError):
            self.connect(key_file=self.file("client.key"))


if __name__ == "__main__":
    unittest.main()
