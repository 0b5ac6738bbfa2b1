"""``pip install ./clients/python`` works without a network: into a fresh
virtual environment that sees the machine's msgpack, from a copy of the
source tree so that the build leaves nothing behind in it."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(__file__), "..")


class InstallTest(unittest.TestCase):
    def test_pip_install_offline(self) -> None:
        with tempfile.TemporaryDirectory(prefix="korve-pip-") as tmp:
            src = os.path.join(tmp, "python")
            shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
            venv = os.path.join(tmp, "venv")
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
            python = os.path.join(venv, "bin", "python")
            done = subprocess.run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", src],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            where = subprocess.run([python, "-c", "import korvedb; print(korvedb.__file__, korvedb.__version__)"],
                                   capture_output=True, text=True, cwd=tmp, check=True).stdout
            self.assertIn(os.path.join(venv, "lib"), where)
            self.assertIn("0.1.0", where)


if __name__ == "__main__":
    unittest.main()
