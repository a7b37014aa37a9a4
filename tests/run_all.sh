#!/usr/bin/env bash
# The test command. Installs what the tests need and is missing
# (tools/packages.sh: the build, the tests and the Windows build; as root on
# Debian or Ubuntu, mmdebstrap too), then builds Teskuio and runs every test
# twice: a normal build (g++, Release, warnings as errors) and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang++, warnings as
# errors too), then runs each fuzz target briefly, then builds the Windows
# program with MinGW-w64 and runs its tests under wine. Beside all that, as
# root, it runs the quick start in a new minimal Debian 12 root
# (tests/fresh_machine.sh). Exits non-zero on the first failure. Run it from
# anywhere: bash tests/run_all.sh
#
# To finish sooner on a small machine, work overlaps where it can: the
# sanitizer build compiles while the normal build's tests run, the fuzz
# targets are built in the sanitizer build (its layers carry the fuzzer's
# instrumentation, so the program is compiled twice, not three times), and
# the fuzz targets run side by side, one a core, each for its full time;
# the fresh-machine run, which spends most of its time downloading and
# unpacking packages, runs from the start to the end beside the others.
# The last lines say how long each stage took.
#
# Tests that cannot run here are skipped, and ctest counts them as passed;
# the last lines name how many were skipped in each build and why. With
# TESKUIO_REQUIRE_MEDIA=1 in the environment (.ci/run sets it), a test
# skipped because the real media folder is missing fails the run; with
# TESKUIO_REQUIRE_LOOP=1 (.ci/run sets it where it runs as root with a
# working losetup), so does a test skipped for want of loop devices.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
require_media="${TESKUIO_REQUIRE_MEDIA:-0}"
require_loop="${TESKUIO_REQUIRE_LOOP:-0}"
# The texts that every real-media test and every loop-device test skip with
# (tests/support/media.h, tests/support/loop_device.h).
media_skip="real media folder not found"
loop_skip="loop devices need root and a working losetup"

summaries=()
media_skipped=0
loop_skipped=0
timings=()
run_start=$SECONDS

# Adds "<what>: <m> min <s> s" to timings, from a start in $SECONDS.
note_time() {
  local what="$1" start="$2"
  local spent=$((SECONDS - start))
  timings+=("$(printf '%-52s %3d min %02d s' "$what" $((spent / 60)) $((spent % 60)))")
}

print_timings() {
  local line
  echo "=== time taken by each stage (wall clock, $jobs cores):"
  for line in "${timings[@]}"; do
    echo "===   $line"
  done
  note_time_total=$((SECONDS - run_start))
  printf '===   %-52s %3d min %02d s\n' "the whole run" $((note_time_total / 60)) $((note_time_total % 60))
}
# On a failure, the fresh-machine run still going is ended (it leaves its
# root cleanly on the way out).
fresh_machine=""
trap 'status=$?; if [[ -n "$fresh_machine" ]]; then kill "$fresh_machine" 2>/dev/null || true; wait "$fresh_machine" || true; fi
  if ((status != 0)); then print_timings; fi' EXIT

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
  if grep -q "$loop_skip" <<<"$reasons"; then
    loop_skipped=1
  fi
}

configure() {
  local name="$1" cxx="$2" type="$3"
  shift 3
  CXX="$cxx" cmake -S "$root" -B "$root/build-check/$name" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DTESKUIO_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
}

run_tests() {
  local name="$1" dir="$root/build-check/$1" start=$SECONDS
  echo "=== $name build: running the tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  note_time "$name build: tests" "$start"
  note_skips "$name" "$dir"
}

# A short run of every libFuzzer target (fuzz/) over a copy of its
# regression corpus (fuzz/corpus/<folder>), so that a target that no longer
# builds, or that crashes at once, fails the run. Needs clang++; the targets
# are built in the sanitizer build (fuzz_build). Each target runs
# TESKUIO_FUZZ_SECONDS seconds (30 by default), as many at once as there
# are cores, so that each has a core of its own for its whole time.
fuzz_pairs=(dfs_drive:dfs adfs_drive:adfs card:card script:script uef_tape:uef_tape tape_files:tape_files
  fs_rom:fs_rom interlace:interlace add_disc:add_disc extract:extract)

fuzz_targets() {
  local pair
  for pair in "${fuzz_pairs[@]}"; do
    echo "fuzz_${pair%%:*}"
  done
}

# Runs one target; its log goes to <dir>/fuzz_<target>.log.
fuzz_one() {
  local dir="$1" seconds="$2" pair="$3"
  local target="fuzz_${pair%%:*}" folder="${pair#*:}"
  local log="$dir/$target.log" corpus="$dir/fuzz-corpus/$folder"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$dir/fuzz-artifacts"
  cp "$root/fuzz/corpus/$folder"/* "$corpus/"
  "$dir/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$dir/fuzz-artifacts/$target-" "$corpus" >"$log" 2>&1
}

fuzz_smoke() {
  local dir="$root/build-check/sanitize" seconds="${TESKUIO_FUZZ_SECONDS:-30}" start=$SECONDS
  local pids=() names=() pair i failed=0
  echo "=== fuzz smoke run: ${#fuzz_pairs[@]} targets, $seconds s each, $jobs at a time"
  for pair in "${fuzz_pairs[@]}"; do
    if ((${#pids[@]} >= jobs)); then
      wait "${pids[0]}" || { failed=1; echo "=== FAILED: ${names[0]}"; }
      pids=("${pids[@]:1}") names=("${names[@]:1}")
    fi
    echo "=== fuzz_${pair%%:*}: $seconds s over fuzz/corpus/${pair#*:}"
    fuzz_one "$dir" "$seconds" "$pair" &
    pids+=("$!") names+=("fuzz_${pair%%:*}")
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { failed=1; echo "=== FAILED: ${names[$i]}"; }
  done
  for pair in "${fuzz_pairs[@]}"; do
    local log="$dir/fuzz_${pair%%:*}.log"
    if grep -qE "^==[0-9]+==ERROR|^SUMMARY: |deadly signal|ERROR: libFuzzer" "$log"; then
      tail -n 60 "$log"
      echo "=== FAILED: fuzz_${pair%%:*} found a crash or broke a promise; the input is in $dir/fuzz-artifacts"
      failed=1
    else
      echo "fuzz_${pair%%:*}: $(grep -E "^#[0-9]+[[:space:]]+DONE" "$log" || echo "(no DONE line)")"
    fi
  done
  note_time "fuzz smoke run (${#fuzz_pairs[@]} targets x $seconds s)" "$start"
  if ((failed)); then
    exit 1
  fi
  summaries+=("fuzz smoke run: ${#fuzz_pairs[@]} targets, $seconds s each, no findings")
}

# 0. What the tests need and is missing; then the quick start on a fresh
#    machine, in the background until the end.
start=$SECONDS
package_groups=(build tests windows)
if [[ "$(id -u)" -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
  package_groups+=(fresh-machine)
fi
bash "$root/tools/packages.sh" "${package_groups[@]}"
note_time "packages the tests need" "$start"
mkdir -p "$root/build-check"
fresh_log="$root/build-check/fresh-machine.log"
fresh_start=$(date +%s)
echo "=== the quick start on a fresh machine, beside the rest (log: $fresh_log)"
bash "$root/tests/fresh_machine.sh" "$root/build-check/fresh-machine" >"$fresh_log" 2>&1 &
fresh_machine=$!

# Waits for the fresh-machine run, and fails when it failed.
fresh_machine_stage() {
  local status=0
  wait "$fresh_machine" || status=$?
  fresh_machine=""
  if ((status != 0 && status != 77)); then
    tail -n 80 "$fresh_log"
    echo "=== FAILED: the quick start on a fresh machine (log: $fresh_log)"
    exit 1
  fi
  summaries+=("$(tail -n 1 "$fresh_log")")
  if ((status == 0)); then
    # It ended when it last wrote its log.
    local seconds=$(($(stat -c %Y "$fresh_log") - fresh_start))
    note_time "fresh machine: root, quick start (beside the rest)" $((SECONDS - seconds))
  fi
}

sanitize_cxx=clang++
command -v clang++ >/dev/null 2>&1 || sanitize_cxx=c++
have_clang=0
command -v clang++ >/dev/null 2>&1 && have_clang=1
sanitize_options=(-DTESKUIO_SANITIZE=ON)
# The fuzz targets need clang; they are built in the sanitizer build.
((have_clang)) && sanitize_options+=(-DTESKUIO_FUZZ=ON)

# 1. The normal build, on every core.
start=$SECONDS
echo "=== normal build (g++, Release) in $root/build-check/normal"
configure normal g++ Release -DTESKUIO_SANITIZE=OFF
cmake --build "$root/build-check/normal" -j "$jobs"
note_time "normal build: configure and compile" "$start"

# 2. The normal build's tests while the sanitizer build compiles (its log
#    is printed when it fails).
start=$SECONDS
sanitize_log="$root/build-check/sanitize-build.log"
mkdir -p "$root/build-check"
echo "=== sanitizer build ($sanitize_cxx) in $root/build-check/sanitize, beside the normal tests"
(
  configure sanitize "$sanitize_cxx" RelWithDebInfo "${sanitize_options[@]}" &&
    cmake --build "$root/build-check/sanitize" -j "$jobs"
) >"$sanitize_log" 2>&1 &
sanitize_build=$!
run_tests normal
if ! wait "$sanitize_build"; then
  tail -n 80 "$sanitize_log"
  echo "=== FAILED: the sanitizer build (log: $sanitize_log)"
  exit 1
fi
note_time "sanitizer build: compile (beside the normal tests)" "$start"

# 3. The sanitizer build's tests, then the fuzz targets.
run_tests sanitize
if ((have_clang)); then
  fuzz_smoke
else
  summaries+=("fuzz smoke run: skipped, clang++ not found")
fi
# 4. The Windows program: cross-built (cmake/mingw-w64.cmake) with its
#    portable unit tests, which run under wine, then the end-to-end tests of the normal
#    build run against teskuio.exe under wine (TESKUIO_PROGRAM). One
#    wineserver stays up for the stage, so that each start of the program
#    costs little: it is made persistent before anything else of wine runs,
#    so that no start ever meets a server that is about to go (a server
#    started by a run goes 3 seconds after its last client, and one asked
#    to stay while it goes is gone all the same). Tests of what only a
#    POSIX system has skip there, saying why.
windows_stage() {
  local dir="$root/build-check/windows" start=$SECONDS
  echo "=== Windows build (MinGW-w64, Release) in $dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTESKUIO_WERROR=ON -DBUILD_TESTING=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  note_time "Windows build: cross-compile" "$start"
  start=$SECONDS
  export WINEPREFIX="$root/build-check/wine-prefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -p || { echo "=== FAILED: no persistent wineserver for $WINEPREFIX"; exit 1; }
  wine cmd /c exit >/dev/null 2>&1 || true # makes the prefix once
  local log="$root/build-check/windows-tests.log" failed=0 test_program
  : >"$log"
  for test_program in ondrel_tests teskuio_tests; do
    echo "=== Windows build: $test_program.exe under wine"
    wine "$dir/tests/$test_program.exe" --gtest_brief=1 >>"$log" 2>&1 || failed=1
  done
  echo "=== Windows build: end-to-end tests against teskuio.exe under wine"
  TESKUIO_PROGRAM="wine $dir/teskuio.exe" "$root/build-check/normal/tests/e2e_tests" --gtest_brief=1 >>"$log" 2>&1 ||
    failed=1
  wineserver -k || true
  if ((failed)); then
    grep -v '^$' "$log" | tail -n 120
    echo "=== FAILED: the Windows program's tests (log: $log)"
    exit 1
  fi
  local skipped
  skipped="$(awk '/^\[  SKIPPED \] [0-9]+ tests?[.,]/ { n += $4 } END { print n + 0 }' "$log")"
  summaries+=("Windows build: unit and end-to-end tests passed under wine; $skipped skipped (what only POSIX has)")
  note_time "Windows build: tests under wine" "$start"
}
windows_stage
fresh_machine_stage

if ((media_skipped)) && [[ "$require_media" == 1 ]]; then
  echo "=== FAILED: real-media tests were skipped, and TESKUIO_REQUIRE_MEDIA=1 asks for them to run"
  status=1
elif ((loop_skipped)) && [[ "$require_loop" == 1 ]]; then
  echo "=== FAILED: loop-device tests were skipped, and TESKUIO_REQUIRE_LOOP=1 asks for them to run"
  status=1
else
  echo "=== all tests passed in both builds"
  status=0
fi
for line in "${summaries[@]}"; do
  echo "=== $line"
done
trap - EXIT
print_timings
exit "$status"
