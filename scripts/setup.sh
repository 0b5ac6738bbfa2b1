#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present.
# Works as root or through sudo.
#   setup.sh run    what building and running the server and the console client need
#   setup.sh test   that, plus the sanitizer toolchain, the test and benchmark
#                   libraries and the browser the end-to-end tests drive (default)
set -euo pipefail

# Release build and run: compiler, build tools, grammar tools, libraries linked.
RUN_PACKAGES=(
  cmake ninja-build g++ flex bison
  libssl-dev zlib1g-dev
)
# Tests (clang with ASan+UBSan), benchmarks, the Python WebSocket and browser
# drivers, networkx (the index benchmark's peer) and the
# openssl command that makes test certificates.
TEST_PACKAGES=(
  clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  python3 python3-websockets python3-networkx chromium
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
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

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
