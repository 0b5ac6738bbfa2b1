"""Installs the korvedb driver with the setuptools the machine has (no download).

No pyproject.toml on purpose: pip then builds with the installed setuptools
instead of fetching one into an isolated build environment, so that
``pip install ./clients/python`` works offline.
"""

from setuptools import setup

setup(
    name="korvedb",
    version="0.1.0",
    description="Driver for the KorveDB graph database server (protocol 2)",
    packages=["korvedb"],
    package_data={"korvedb": ["py.typed"]},
    python_requires=">=3.8",
    install_requires=["msgpack>=1.0"],
    extras_require={"networkx": ["networkx"]},
)
