#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when all are there.
#   install-dependencies.sh          what building and running the application needs
#   install-dependencies.sh --tests  that, plus the test servers and tools
set -euo pipefail
cd "$(dirname "$0")"

lists=(packages.txt)
if [ "${1:-}" = "--tests" ]; then lists+=(test-packages.txt); fi

missing=()
while read -r package; do
  case "$package" in ''|'#'*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done < <(cat "${lists[@]}")

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# ProFTPD's and OpenSSH's packages would start daemons on ports 21 and 22 on a machine with
# an init system; the tests start their own servers on loopback. Debian's policy-rc.d hook
# (exit code 101: "action forbidden") keeps every package from starting its service during
# this install. An existing hook of the machine's own is left alone.
policy=/usr/sbin/policy-rc.d
placed_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  placed_policy=true
fi
remove_policy() { if $placed_policy; then "${sudo_cmd[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT

"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
