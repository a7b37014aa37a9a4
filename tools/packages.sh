#!/usr/bin/env bash
# Installs the packages that a part of the work needs and that are missing.
#
#   bash tools/packages.sh <group>...         installs what is missing
#   bash tools/packages.sh --list <group>...  prints the groups' package names
#
# The groups:
#   build          the program: CMake, Ninja, g++, zlib, gzip (the quick start)
#   tests          the tests besides the build: clang, GoogleTest, groff
#   windows        the Windows build and its tests: MinGW-w64, zlib for it, wine
#   package        the Debian package and its check: dpkg-dev, file, lintian, man
#   fresh-machine  making a minimal Debian root for the fresh-machine test
#
# On Debian and Ubuntu it installs the missing packages alone, with apt-get,
# through sudo only when not run as root. It runs apt-get update first only
# when apt knows no version of a missing package (a fresh machine has no
# package lists), and once more when an install fails (old lists name
# versions the mirror no longer has). On other systems it looks for the
# groups' programs, and when one is missing it names what to install and
# stops.
set -euo pipefail

# The Debian packages of a group.
group_packages() {
  case "$1" in
  build) echo "cmake ninja-build g++ zlib1g-dev gzip" ;;
  tests) echo "clang libgtest-dev groff-base" ;;
  windows) echo "g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64" ;;
  package) echo "dpkg-dev file lintian man-db" ;;
  fresh-machine) echo "mmdebstrap" ;;
  *)
    echo "tools/packages.sh: no group '$1' (build, tests, windows, package, fresh-machine)" >&2
    return 1
    ;;
  esac
}

# Whether a group comes with the packages its packages recommend: the tests
# do (clang's sanitizer and fuzzer libraries are a recommended package);
# the others need none of theirs, and a fresh machine installs far less.
group_recommends() {
  [[ "$1" == tests || "$1" == package ]]
}

# What a group needs, for a system without apt-get, and the programs that
# show it is there.
group_needs() {
  case "$1" in
  build) echo "CMake 3.25 or later, Ninja, a C++20 compiler (g++ 12 or clang 14), zlib with its headers, gzip" ;;
  tests) echo "clang, GoogleTest, groff" ;;
  windows) echo "the MinGW-w64 cross compiler for x86_64 (posix threads), zlib built for it, wine" ;;
  package) echo "dpkg-dev, file, lintian, man" ;;
  fresh-machine) echo "mmdebstrap or debootstrap" ;;
  esac
}
group_programs() {
  case "$1" in
  build) echo "cmake ninja c++" ;;
  tests) echo "clang++ groff" ;;
  windows) echo "x86_64-w64-mingw32-g++-posix wine" ;;
  package) echo "dpkg-shlibdeps file lintian man" ;;
  fresh-machine) echo "mmdebstrap" ;;
  esac
}

if [[ "${1:-}" == --list ]]; then
  shift
  for group in "$@"; do
    group_packages "$group"
  done | tr ' ' '\n'
  exit 0
fi
(($#)) || { echo "usage: bash tools/packages.sh [--list] <group>..." >&2; exit 2; }

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  stop=0
  for group in "$@"; do
    group_packages "$group" >/dev/null
    for program in $(group_programs "$group"); do
      if ! command -v "$program" >/dev/null 2>&1; then
        echo "=== $program is missing; this system has no apt-get: install $(group_needs "$group")" \
          "(on Debian: $(group_packages "$group"))"
        stop=1
        break
      fi
    done
  done
  exit "$stop"
fi

# The missing packages: those with recommended packages, and those without.
with_recommends=()
without_recommends=()
for group in "$@"; do
  packages="$(group_packages "$group")"
  for package in $packages; do
    if [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]]; then
      if group_recommends "$group"; then
        with_recommends+=("$package")
      else
        without_recommends+=("$package")
      fi
    fi
  done
done
missing=("${with_recommends[@]}" "${without_recommends[@]}")
((${#missing[@]})) || exit 0

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "=== missing: ${missing[*]}; run this as root, or install sudo, or install them yourself"
    exit 1
  fi
  as_root=(sudo)
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}
install_missing() {
  ((${#with_recommends[@]} == 0)) || apt_get install -y "${with_recommends[@]}" || return 1
  ((${#without_recommends[@]} == 0)) || apt_get install -y --no-install-recommends "${without_recommends[@]}"
}

echo "=== installing: ${missing[*]}"
updated=0
for package in "${missing[@]}"; do
  if ! apt-cache show --no-all-versions "$package" >/dev/null 2>&1; then
    apt_get update
    updated=1
    break
  fi
done
if ! install_missing; then
  ((updated == 0)) || exit 1
  echo "=== the install failed: updating the package lists and trying once more"
  apt_get update
  install_missing
fi
