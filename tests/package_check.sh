#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB), checks it with lintian (no errors;
# the warnings kept are named in lintian_kept below, each with its reason),
# installs it with dpkg -i and runs the installed program: its version, its
# manual page (man -w) and a short job on a new card image. Needs root (or
# sudo) for dpkg; .ci/run calls it after the tests. Installs what it needs
# and is missing first (tools/packages.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/packages.sh build package
build=build-package
sudo_command=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_command=(sudo)
fi

# Warnings lintian may report that are kept, each with its reason. (Its
# "I:" lines are information, not warnings, and are shown only.)
lintian_kept=(
  # A package built with cpack from the source tree, not an upload to the
  # Debian archive: its changelog has no bug to close.
  initial-upload-closes-no-bugs
)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build"
rm -f "$build"/teskuio_*.deb
(cd "$build" && cpack -G DEB)
package=$(ls "$build"/teskuio_*.deb)

echo "=== the package: $package"
dpkg-deb --field "$package"
contents=$(dpkg-deb --contents "$package")
echo "$contents" | awk '{ print $6 }'
for file in ./usr/bin/teskuio ./usr/share/man/man1/teskuio.1.gz ./usr/share/doc/teskuio/copyright \
  ./usr/share/doc/teskuio/changelog.Debian.gz ./usr/share/doc/teskuio/examples/first-card.txt; do
  grep -q " $file\$" <<<"$contents" || { echo "=== FAILED: the package lacks $file"; exit 1; }
done
depends=$(dpkg-deb --field "$package" Depends)
maintainer=$(dpkg-deb --field "$package" Maintainer)
if [[ "$depends" != *"libc6 (>="* ]]; then
  echo "=== FAILED: the dependencies are not versioned by dpkg-shlibdeps: $depends"
  exit 1
fi
if [[ "$maintainer" == *localhost* ]]; then
  echo "=== FAILED: no real maintainer: $maintainer"
  exit 1
fi

echo "=== lintian"
if command -v lintian >/dev/null 2>&1; then
  suppress=$(IFS=,; echo "${lintian_kept[*]}")
  # lintian refuses to run as root unless told it may; it exits non-zero on
  # errors, and when it cannot run at all.
  lintian_status=0
  lintian_output=$(lintian --allow-root --suppress-tags "$suppress" --display-info "$package" 2>&1) ||
    lintian_status=$?
  echo "${lintian_output:-(no tags)}"
  if ((lintian_status != 0)) || grep -q '^E: ' <<<"$lintian_output"; then
    echo "=== FAILED: lintian reports errors, or could not run (status $lintian_status)"
    exit 1
  fi
  if grep -q '^W: ' <<<"$lintian_output"; then
    echo "=== FAILED: lintian reports warnings that are not among the kept ones (lintian_kept in $0)"
    exit 1
  fi
else
  echo "=== FAILED: lintian is not installed (apt-get install lintian)"
  exit 1
fi

echo "=== installing $package"
"${sudo_command[@]}" dpkg -i "$package"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/teskuio --version
man -w teskuio
test "$(man -w teskuio)" = /usr/share/man/man1/teskuio.1.gz
zcat /usr/share/man/man1/teskuio.1.gz | grep -q '/usr/share/doc/teskuio/examples'
test -f /usr/share/doc/teskuio/examples/first-card.txt
if ls /usr/share/doc/teskuio/examples/*.cmd >/dev/null 2>&1; then
  echo "=== FAILED: the package holds the Windows command scripts"
  exit 1
fi
if file /usr/bin/teskuio | grep -q 'not stripped'; then
  echo "=== FAILED: the installed program is not stripped"
  exit 1
fi
truncate -s 16M "$work/card.img"
/usr/bin/teskuio -d"$work/card.img" -X -f -c "NEW ADFS DISC SCRATCH 1M"
/usr/bin/teskuio -d"$work/card.img" -L | grep -q SCRATCH
echo "=== the installed package works"

# The Windows release, when the test command made the Windows build: a zip
# (cpack -G ZIP) of teskuio.exe, the README, the manual page as text, the
# design notes and the examples; the program in it runs under wine.
root=$(pwd)
windows_build="$root/build-check/windows"
if [[ -x "$windows_build/teskuio.exe" ]] && command -v wine >/dev/null 2>&1; then
  echo "=== making the Windows zip in $windows_build"
  (cd "$windows_build" && rm -f teskuio-*.zip && cpack -G ZIP >/dev/null)
  zip_file=$(ls "$windows_build"/teskuio-*-windows-x86_64.zip)
  mkdir "$work/windows"
  (cd "$work/windows" && cmake -E tar xf "$zip_file")
  release=$(ls -d "$work/windows"/teskuio-*)
  for file in teskuio.exe README.md teskuio.txt copyright doc/safety.md examples/first-card.txt \
    examples/reclaim-space.cmd examples/backup-dated.cmd examples/find-teskuio.cmd; do
    test -f "$release/$file" || { echo "=== FAILED: the Windows zip lacks $file"; exit 1; }
  done
  if ls "$release"/examples/*.sh >/dev/null 2>&1; then
    echo "=== FAILED: the Windows zip holds shell scripts, which Windows cannot run"
    exit 1
  fi
  grep -q 'reclaim' "$release/teskuio.txt"
  if grep -q '/usr/share/doc' "$release/teskuio.txt"; then
    echo "=== FAILED: the Windows zip's teskuio.txt points to a folder of the Linux package"
    exit 1
  fi
  WINEPREFIX="$root/build-check/wine-prefix" WINEDEBUG=-all wine "$release/teskuio.exe" --version
  echo "=== the Windows zip holds the release, and its program runs"
fi
