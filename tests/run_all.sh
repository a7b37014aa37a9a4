#!/usr/bin/env bash
# Builds Teskuio and runs every test twice: a normal build (g++, warnings as
# errors) and an AddressSanitizer + UndefinedBehaviorSanitizer build (clang++
# when it is installed, warnings as errors too). Exits non-zero on the first
# failure. Run it from anywhere: bash tests/run_all.sh
#
# Tests that cannot run here are skipped, and ctest counts them as passed;
# the last lines name how many were skipped in each build and why. With
# TESKUIO_REQUIRE_MEDIA=1 in the environment (.ci/run sets it), a test
# skipped because the real media folder is missing fails the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
require_media="${TESKUIO_REQUIRE_MEDIA:-0}"
# The text that every real-media test skips with (tests/support/media.h).
media_skip="real media folder not found"

sanitize_cxx=clang++
command -v clang++ >/dev/null 2>&1 || sanitize_cxx=c++

summaries=()
media_skipped=0

# Counts the tests of the last ctest run in dir that were skipped, by the
# reason each gave (the line after gtest's "Skipped"), and adds a line to
# summaries.
note_skips() {
  local name="$1" dir="$2"
  local log="$dir/Testing/Temporary/LastTest.log"
  local reasons count
  reasons="$(awk '/: Skipped$/ { getline; print (/^\[  SKIPPED \]/ ? "(no reason given)" : $0) }' "$log" |
    sort | uniq -c | sed 's/^ *//')"
  count=0
  if [[ -n "$reasons" ]]; then
    count="$(awk '{ n += $1 } END { print n }' <<<"$reasons")"
  fi
  if ((count == 0)); then
    summaries+=("$name build: no tests skipped")
    return
  fi
  local tests=tests
  ((count == 1)) && tests=test
  summaries+=("$name build: $count $tests skipped (ctest counts them as passed):")
  while IFS= read -r line; do
    summaries+=("  ${line%% *} x ${line#* }")
  done <<<"$reasons"
  if grep -q "$media_skip" <<<"$reasons"; then
    media_skipped=1
  fi
}

run_configuration() {
  local name="$1" cxx="$2"
  shift 2
  local dir="$root/build-check/$name"
  echo "=== $name build ($cxx) in $dir"
  CXX="$cxx" cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESKUIO_WERROR=ON -DBUILD_TESTING=ON "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  note_skips "$name" "$dir"
}

# A short run of every libFuzzer target (fuzz/) over a copy of its
# regression corpus (fuzz/corpus/<folder>), so that a target that no longer
# builds, or that crashes at once, fails the run. Needs clang++. Each target
# runs TESKUIO_FUZZ_SECONDS seconds (30 by default).
fuzz_smoke() {
  local dir="$root/build-check/fuzz" seconds="${TESKUIO_FUZZ_SECONDS:-30}"
  # target:corpus folder
  local pairs=(dfs_drive:dfs adfs_drive:adfs card:card script:script uef_tape:uef_tape tape_files:tape_files
    fs_rom:fs_rom interlace:interlace add_disc:add_disc extract:extract)
  local targets=() pair target folder log
  for pair in "${pairs[@]}"; do
    targets+=("fuzz_${pair%%:*}")
  done
  echo "=== fuzz smoke run (clang++) in $dir"
  CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKUIO_FUZZ=ON \
    -DBUILD_TESTING=OFF
  cmake --build "$dir" --target "${targets[@]}"
  for pair in "${pairs[@]}"; do
    target="fuzz_${pair%%:*}" folder="${pair#*:}" log="$dir/fuzz_${pair%%:*}.log"
    rm -rf "$dir/corpus/$folder"
    mkdir -p "$dir/corpus/$folder" "$dir/artifacts"
    cp "$root/fuzz/corpus/$folder"/* "$dir/corpus/$folder/"
    echo "=== $target: $seconds s over fuzz/corpus/$folder"
    if ! "$dir/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus/$folder" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "=== FAILED: $target found a crash or broke a promise; the input is in $dir/artifacts"
      exit 1
    fi
    grep -E "^#[0-9]+[[:space:]]+DONE" "$log" || true
  done
  summaries+=("fuzz smoke run: ${#pairs[@]} targets, $seconds s each, no findings")
}

run_configuration normal g++ -DTESKUIO_SANITIZE=OFF
run_configuration sanitize "$sanitize_cxx" -DTESKUIO_SANITIZE=ON
if command -v clang++ >/dev/null 2>&1; then
  fuzz_smoke
else
  summaries+=("fuzz smoke run: skipped, clang++ not found")
fi
if ((media_skipped)) && [[ "$require_media" == 1 ]]; then
  echo "=== FAILED: real-media tests were skipped, and TESKUIO_REQUIRE_MEDIA=1 asks for them to run"
  status=1
else
  echo "=== all tests passed in both builds"
  status=0
fi
for line in "${summaries[@]}"; do
  echo "=== $line"
done
exit "$status"
