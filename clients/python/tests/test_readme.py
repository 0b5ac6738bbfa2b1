"""Runs the Python examples of the repository's README against a real server.

Each ```python block runs in order in one namespace, with the default port
replaced by the test server's; a ```text block right after one is the output
it must print."""

from __future__ import annotations

import contextlib
import io
import os
import re
import unittest

from .server import Server

README = os.path.join(os.path.dirname(__file__), "..", "..", "..", "README.md")
BLOCK = re.compile(r"```python\n(.*?)```(?:\n+```text\n(.*?)```)?", re.S)


class ReadmeTest(unittest.TestCase):
    def test_examples_run_and_print_what_the_readme_shows(self) -> None:
        with open(README, encoding="utf-8") as f:
            blocks = BLOCK.findall(f.read())
        self.assertTrue(blocks, "the README has no python example")
        server = Server("save-strategy", "0")
        try:
            namespace: dict = {}
            for code, expected in blocks:
                with self.subTest(code=code.splitlines()[0]):
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        exec(compile(code.replace("8839", str(server.port)), "README.md", "exec"), namespace)
                    if expected:
                        self.assertEqual(out.getvalue(), expected)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
