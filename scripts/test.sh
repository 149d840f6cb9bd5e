#!/usr/bin/env bash
# Installs what is missing, builds OrvoClean and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
preset="${ORVO_PRESET:-debug}"
# One setting limits both the compiler jobs and the test processes; every core when unset.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
