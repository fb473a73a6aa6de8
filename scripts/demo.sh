#!/usr/bin/env bash
# Sets up, builds and runs a demo on the bundled simulators (no hardware).
# It runs only what exists and says so plainly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh dev
bin=build/dev/bin
work=$(mktemp -d /tmp/kelm-demo.XXXXXX)
export KELM_REGISTRY_DIR=$work/registry XDG_STATE_HOME=$work/state \
       XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$KELM_REGISTRY_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
trap 'rm -rf "$work"' EXIT

shown=()
missing=()
step() { printf '\n== %s\n' "$*"; }

if [ -x "$bin/kelmreg" ]; then
  step "Registry: settings written and read back with kelmreg"
  "$bin/kelmreg" add 'HKCU\Software\Kelm\Demo' /v Speed /t REG_DWORD /d 9600
  "$bin/kelmreg" add 'HKCU\Software\Kelm\Demo' /v Name /t REG_SZ /d 'Линия 1'
  "$bin/kelmreg" query 'HKCU\Software\Kelm\Demo'
  shown+=("registry (kelmreg)")
else
  missing+=("kelmreg")
fi

echo
echo "Demo done. Shown: ${shown[*]:-nothing}."
((${#missing[@]} == 0)) || echo "Not built yet, so not shown: ${missing[*]}."
