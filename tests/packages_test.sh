#!/usr/bin/env bash
# Checks tools/packages.sh against stand-ins of dpkg-query, apt-cache,
# apt-get, id and sudo: it installs the missing packages alone, updates the
# package lists only when apt does not know a missing package or an install
# fails, uses sudo only when not root, and on a system without apt-get
# names what to install and stops when a program is missing.
#
#   bash tests/packages_test.sh <project folder>
set -euo pipefail

helper="$(cd "$1" && pwd)/tools/packages.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/teskuio-packages-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The stand-ins log their calls to $FAKE_LOG. Installed packages are those
# named in $FAKE_INSTALLED; apt knows every package once the file
# $FAKE_STATE/lists is there (apt-get update makes it); with
# FAKE_STALE_LISTS=1, an install fails until apt-get update has run.
fakes="$work/fakes"
mkdir -p "$fakes"
cat >"$fakes/dpkg-query" <<'EOF'
#!/bin/bash
package="${!#}"
[[ " $FAKE_INSTALLED " == *" $package "* ]] || exit 1
echo -n "install ok installed"
EOF
cat >"$fakes/apt-cache" <<'EOF'
#!/bin/bash
[[ -e "$FAKE_STATE/lists" ]]
EOF
cat >"$fakes/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* [$DEBIAN_FRONTEND]" >>"$FAKE_LOG"
case "$1" in
update) : >"$FAKE_STATE/lists"; : >"$FAKE_STATE/updated" ;;
install) [[ "${FAKE_STALE_LISTS:-0}" == 0 || -e "$FAKE_STATE/updated" ]] || exit 100 ;;
esac
EOF
cat >"$fakes/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
cat >"$fakes/sudo" <<'EOF'
#!/bin/bash
echo -n "sudo " >>"$FAKE_LOG"
exec "$@"
EOF
chmod +x "$fakes"/*

# The systems: Debian with and without sudo, and a system without apt-get
# with and without the build's programs (stand-ins). Each is a folder of its
# programs, on PATH before the basic ones.
bare="$work/bare"
mkdir -p "$bare" "$work/debian" "$work/debian-nosudo" "$work/other" "$work/other-bare"
for program in bash env tr cat; do
  ln -s "$(command -v "$program")" "$bare/$program"
done
for program in dpkg-query apt-cache apt-get id sudo; do
  ln -s "$fakes/$program" "$work/debian/$program"
  [[ "$program" == sudo ]] || ln -s "$fakes/$program" "$work/debian-nosudo/$program"
done
for program in cmake ninja c++; do
  printf '#!/bin/bash\n' >"$work/other/$program"
  chmod +x "$work/other/$program"
done

# name | system | uid | installed | lists | stale | groups | the calls, ';' apart | status
cases=(
  "nothing missing|debian|0|cmake ninja-build g++ zlib1g-dev gzip|yes|0|build||0"
  "missing as root|debian|0|cmake zlib1g-dev gzip|yes|0|build|apt-get install -y --no-install-recommends ninja-build g++ [noninteractive]|0"
  "a fresh machine: no lists|debian|0||no|0|build|apt-get update [noninteractive];apt-get install -y --no-install-recommends cmake ninja-build g++ zlib1g-dev gzip [noninteractive]|0"
  "old lists: one update, one retry|debian|0|cmake ninja-build g++ zlib1g-dev|yes|1|build|apt-get install -y --no-install-recommends gzip [noninteractive];apt-get update [noninteractive];apt-get install -y --no-install-recommends gzip [noninteractive]|0"
  "not root: sudo|debian|1000|cmake ninja-build g++ zlib1g-dev|yes|0|build|sudo apt-get install -y --no-install-recommends gzip [noninteractive]|0"
  "not root, no sudo|debian-nosudo|1000|cmake ninja-build g++ zlib1g-dev|yes|0|build||1"
  "recommends for the tests alone|debian|0|cmake ninja-build zlib1g-dev gzip libgtest-dev groff-base|yes|0|build tests|apt-get install -y clang [noninteractive];apt-get install -y --no-install-recommends g++ [noninteractive]|0"
  "no apt-get, the programs there|other|0||yes|0|build||0"
  "no apt-get, a program missing|other|0||yes|0|build tests||1"
  "no apt-get, nothing there|other-bare|0||yes|0|build||1"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name system uid installed lists stale groups expected status <<<"$entry"
  state="$work/state-${name//[^a-z]/-}"
  mkdir -p "$state"
  [[ "$lists" == yes ]] && touch "$state/lists"
  : >"$state/log"
  actual_status=0
  # shellcheck disable=SC2086 # the groups are words
  output="$(env -i PATH="$work/$system:$bare" FAKE_LOG="$state/log" FAKE_STATE="$state" FAKE_INSTALLED="$installed" \
    FAKE_STALE_LISTS="$stale" FAKE_UID="$uid" bash "$helper" $groups 2>&1)" || actual_status=$?
  calls="$(paste -sd ';' "$state/log")"
  if [[ "$calls" != "$expected" || "$actual_status" != "$status" ]]; then
    echo "FAILED: $name"
    echo "  expected status $status and calls: $expected"
    echo "  got      status $actual_status and calls: $calls"
    echo "  output: $output"
    failures=$((failures + 1))
  fi
done
# What it says when it stops.
output="$(env -i PATH="$work/other-bare:$bare" bash "$helper" build 2>&1)" || true
if [[ "$output" != *"cmake is missing; this system has no apt-get: install CMake 3.25 or later"*"(on Debian: cmake ninja-build"* ]]; then
  echo "FAILED: without apt-get, a missing program is not named with what to install: $output"
  failures=$((failures + 1))
fi
output="$(env -i PATH="$work/debian-nosudo:$bare" FAKE_LOG=/dev/null FAKE_STATE="$work" FAKE_INSTALLED="" FAKE_UID=1000 \
  bash "$helper" build 2>&1)" || true
if [[ "$output" != *"missing: cmake ninja-build g++ zlib1g-dev gzip; run this as root, or install sudo"* ]]; then
  echo "FAILED: without root and sudo, the missing packages are not named: $output"
  failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "tools/packages.sh: ${#cases[@]} cases and both messages as expected"
