#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (debug build).
#   scripts/test.sh [PRESET]   (default: dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh "$preset"
ctest --preset "$preset"
