#!/usr/bin/env bash
# Builds Teskuio and runs every test twice: a normal build (g++, warnings as
# errors) and an AddressSanitizer + UndefinedBehaviorSanitizer build (clang++
# when it is installed, warnings as errors too). Exits non-zero on the first
# failure. Run it from anywhere: bash tests/run_all.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

sanitize_cxx=clang++
command -v clang++ >/dev/null 2>&1 || sanitize_cxx=c++

run_configuration() {
  local name="$1" cxx="$2"
  shift 2
  local dir="$root/build-check/$name"
  echo "=== $name build ($cxx) in $dir"
  CXX="$cxx" cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESKUIO_WERROR=ON -DBUILD_TESTING=ON "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_configuration normal g++ -DTESKUIO_SANITIZE=OFF
run_configuration sanitize "$sanitize_cxx" -DTESKUIO_SANITIZE=ON
echo "=== all tests passed in both builds"
