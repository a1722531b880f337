#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, after running the fuzz targets (the readers
# of server replies and of the files and settings found at start-up) for a bounded time. The tests start their own servers (ProFTPD, sshd, pyftpdlib, paramiko)
# on free loopback ports; the keyring tests use a private D-Bus session with gnome-keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-dependencies.sh --tests

# The fuzz targets run first, for a bounded time, so that the test
# summary is the last thing printed.
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi

cmake --preset asan
cmake --build --preset asan

# A private home and XDG folders: the tests never touch the user's own files or keyring.
scratch=$(mktemp -d /tmp/kestrova-tests.XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$root/scripts/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
export QT_QPA_PLATFORM=offscreen

# The end-to-end programs run the real application on an X server of their own (Xvfb, on the
# first free display, which it writes to fd 3 once it accepts clients); every other window
# test stays offscreen. Tests/Support/Main/WidgetTestMain.cpp reads KESTROVA_TEST_DISPLAY.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  cat "$scratch/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
export KESTROVA_TEST_DISPLAY=":$(head -n 1 "$scratch/display")"

dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s kestrova-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # A test that fails is run once more: the real servers are started on ports picked just
  # before, and another program can take such a port in between. A test that fails twice fails.
  ctest --preset asan --timeout 600 --repeat until-pass:2
'
