#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB), installs it with dpkg -i and runs
# the installed program: its version, and a short job on a new card image.
# Needs root (or sudo) for dpkg; .ci/run calls it after the tests.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build-package
sudo_command=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_command=(sudo)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build"
rm -f "$build"/teskuio_*.deb
(cd "$build" && cpack -G DEB)
package=$(ls "$build"/teskuio_*.deb)
echo "=== installing $package"
"${sudo_command[@]}" dpkg -i "$package"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/teskuio --version
test -f /usr/share/man/man1/teskuio.1 || test -f /usr/share/man/man1/teskuio.1.gz
test -f /usr/share/doc/teskuio/examples/first-card.txt
truncate -s 16M "$work/card.img"
/usr/bin/teskuio -d"$work/card.img" -X -f -c "NEW ADFS DISC SCRATCH 1M"
/usr/bin/teskuio -d"$work/card.img" -L | grep -q SCRATCH
echo "=== the installed package works"
