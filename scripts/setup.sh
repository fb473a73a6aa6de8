#!/usr/bin/env bash
# Installs what the project needs and builds it.
#   scripts/setup.sh [--configure-only] [PRESET...]   (default preset: dev)
# With --configure-only the build trees are configured but not built (the
# demo builds only the programs it runs).
# Idempotent: packages already present are not touched, an up-to-date build
# tree only re-runs ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
build=yes
if [ "${1:-}" = --configure-only ]; then
  build=no
  shift
fi

packages=(
  # build
  g++ cmake ninja-build ccache clang lld pkg-config
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core
  libsqlite3-dev libpugixml-dev flex
  libgtest-dev libgmock-dev libbenchmark-dev
  # OpenSSL for the OPC UA security policies; its command line tool judges
  # them and the password hashes in the tests
  libssl-dev openssl
  # the fuzz preset links clang's libFuzzer and sanitizer runtimes; CI checks
  # the formatting
  libclang-rt-dev clang-format
  # independent test peers and tools; locales for the comma-decimal locale
  # the conversion tests switch to
  libmodbus-dev mbpoll lrzsz poppler-utils xvfb xauth locales
)
# Node.js may come from outside Debian's packages; only install it when the
# commands are missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

# The conversion tests prove that values ignore the process locale by
# switching to a comma-decimal one: generate it once.
test_locale=ru_RU.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "setup: generating the $test_locale locale"
  if ! grep -qx "$test_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$test_locale UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen >/dev/null
fi

# The OPC UA test peer (node-opcua in tests/peers, pinned by its lock file)
# runs on Debian 12's own nodejs (18.20) and on newer ones (tried: 18.20, 20.20);
# older ones were never tried.
node_needed=18.20
node_version=$(node --version 2>/dev/null || echo none)
if [ "$node_version" = none ] ||
   ! printf '%s\n%s\n' "$node_needed" "${node_version#v}" | sort -V -C; then
  echo "setup: Node.js $node_version found, but the OPC UA test peer (node-opcua in" >&2
  echo "setup: tests/peers) needs Node.js $node_needed or newer." >&2
  echo "setup: Install Debian 12's nodejs package (18.20) or a newer Node.js, make sure" >&2
  echo "setup: 'node --version' shows it, then run this again." >&2
  exit 1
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
  if [ "$build" = yes ]; then
    cmake --build --preset "$preset"
  fi
done
