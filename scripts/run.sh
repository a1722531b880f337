#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
cmake --preset debug
cmake --build --preset debug
exec build/debug/Sources/KestrovaFTP/KestrovaFTP "$@"
