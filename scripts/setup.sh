#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present,
# and vendors the browser console's npm packages.  Works as root or through
# sudo.
#   setup.sh run    what building and running the server, the console client
#                   and the browser console need
#   setup.sh test   that, plus the sanitizer toolchain, the test and benchmark
#                   libraries and what the end-to-end tests drive (default)
set -euo pipefail

# Release build and run: compiler, build tools, grammar tools, libraries
# linked, and the time-zone database the temporal functions read.
RUN_PACKAGES=(
  cmake ninja-build g++ flex bison
  libssl-dev zlib1g-dev libmsgpack-cxx-dev libhowardhinnant-date-dev tzdata libedit-dev libpcre2-dev
)
# Tests (clang with ASan+UBSan), benchmarks, the Python WebSocket and browser
# drivers, the Python driver's tests (msgpack, pip, venv), networkx (the
# index benchmark's peer) and the openssl command that makes test
# certificates.
TEST_PACKAGES=(
  clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  python3 python3-websockets python3-msgpack python3-pip python3-venv python3-networkx chromium
  openssl
)

case "${1:-test}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: setup.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()

install_packages() {
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "setup: missing packages (${missing[*]}) and neither root nor sudo available" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# npm comes with Node.js; without it, Debian's nodejs and npm packages.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  install_packages
fi

# The browser console's MessagePack codec and graph library, vendored into
# web/node_modules at the versions package-lock.json pins: the page loads
# them from there.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "$ROOT/web/node_modules/@msgpack/msgpack/dist.umd/msgpack.min.js" ] ||
   [ ! -f "$ROOT/web/node_modules/cytoscape/dist/cytoscape.min.js" ]; then
  echo "setup: installing the browser console's npm packages"
  (cd "$ROOT/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
