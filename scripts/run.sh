#!/usr/bin/env bash
# Installs what is missing, builds OrvoClean with the release preset and starts it.
# Arguments are passed on to OrvoClean.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target OrvoClean
program="$here/build/release/Sources/OrvoCleanApp/OrvoClean"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # The path as one shell word, so the printed commands work when pasted
  # whatever the clone's folder is called: in single quotes, each ' as '\''.
  quote="'\\''"
  word="'${program//\'/$quote}'"
  echo "run: OrvoClean is built, but there is no display to show its window on." >&2
  echo "  From a desktop session (X11 or Wayland), start:  $word" >&2
  echo "  Without one, under a virtual display:            xvfb-run -a $word" >&2
  exit 1
fi
exec "$program" "$@"
