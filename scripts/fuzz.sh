#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset, clang) and runs each one for a bounded time,
# about a minute in all shared between them, starting from its committed seed corpus in
# Fuzz/corpus/<name>/ (the fuzzer's name without "Fuzzer"). Exits non-zero on any crash, leak,
# time-out or sanitizer report; the input that caused it is kept under build/fuzz/artifacts/
# for reproduction (run the fuzzer with that file as its only argument).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --preset fuzz
cmake --build --preset fuzz

shopt -s nullglob
fuzzers=()
for candidate in build/fuzz/Fuzz/*Fuzzer; do
  [ -x "$candidate" ] && fuzzers+=("$candidate")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets were built" >&2
  exit 1
fi

total_seconds=60
seconds_each=$(( total_seconds / ${#fuzzers[@]} ))
[ "$seconds_each" -ge 10 ] || seconds_each=10

artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
# The file readers' targets write every input to a file and the stores sync what they write:
# in memory (/dev/shm) they run about twenty-five times as many inputs as on a disk. They make
# their files under TMPDIR, so nothing is left behind.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/kestrova-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  seeds="$root/Fuzz/corpus/${name%Fuzzer}"
  # New inputs go to a scratch folder, so the committed seed corpus stays as it is.
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  corpora=("$corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  echo "fuzz.sh: running $name for ${seconds_each}s"
  if ! "$fuzzer" -max_total_time="$seconds_each" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${corpora[@]}" 2>"$scratch/$name.log"; then
    tail -n 60 "$scratch/$name.log" >&2
    echo "fuzz.sh: $name failed; the input is kept in $artifacts" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$scratch/$name.log" || true
done
echo "fuzz.sh: every fuzz target ran clean"
