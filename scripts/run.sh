#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
# A window needs a display: say so instead of letting the toolkit abort. A platform chosen
# by hand (QT_QPA_PLATFORM, e.g. offscreen) needs none.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "KestrovaFTP needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session (or over ssh -X), or run it under xvfb-run for a headless check." >&2
  exit 1
fi
scripts/install-dependencies.sh
cmake --preset app
cmake --build --preset app
exec build/app/Sources/KestrovaFTP/KestrovaFTP "$@"
