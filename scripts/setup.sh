#!/usr/bin/env bash
# Installs what the project needs and builds it.
#   scripts/setup.sh [PRESET...]   (default preset: dev)
# Idempotent: packages already present are not touched, an up-to-date build
# tree only re-runs ninja.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build ccache clang pkg-config
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core
  libsqlite3-dev libpugixml-dev flex
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent test peers and tools
  libmodbus-dev mbpoll lrzsz poppler-utils xvfb xauth
)
# Node.js may come from outside Debian's packages; only install it when the
# commands are missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm test peers (an independent OPC UA client), pinned by the lock file.
if [ -f tests/peers/package-lock.json ]; then
  stamp=tests/peers/node_modules/.kelm-lock
  if ! cmp -s tests/peers/package-lock.json "$stamp" 2>/dev/null; then
    echo "setup: installing npm test peers"
    (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/peers/package-lock.json "$stamp"
  fi
fi

# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

presets=("$@")
((${#presets[@]})) || presets=(dev)
for preset in "${presets[@]}"; do
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset"
done
