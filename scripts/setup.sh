#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present.  Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev flex bison
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  python3 python3-websockets python3-networkx chromium chromium-driver
  libssl-dev openssl libedit-dev
  libmsgpack-cxx-dev python3-msgpack python3-networkx python3-pip python3-venv
)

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

# The browser console's MessagePack codec, vendored into web/node_modules
# at the version package-lock.json pins: the page loads it from there.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "$ROOT/web/node_modules/@msgpack/msgpack/dist.umd/msgpack.min.js" ]; then
  echo "setup: installing the browser console's npm packages"
  (cd "$ROOT/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
