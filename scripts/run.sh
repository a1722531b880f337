#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
cmake --preset app
cmake --build --preset app
exec build/app/Sources/KestrovaFTP/KestrovaFTP "$@"
