#!/usr/bin/env bash
# The quick start, in a fresh clone: installs what the build needs and is
# missing (tools/packages.sh), builds the program (Release, without the
# tests) into build/, makes card.img, a 64 MB card image with an empty card
# (--create), unless it is there already, and lists it. Run again, it builds
# nothing new and keeps the card.
#
#   bash quickstart.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"

bash tools/packages.sh build

echo "=== building the program in build/"
# A build folder that is there already keeps its settings; the program alone
# is built.
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
fi
cmake --build build --target teskuio

if [[ -e card.img ]]; then
  echo "=== card.img is there already, and is kept"
else
  echo "=== making card.img: a 64 MB card image with an empty card"
  ./build/teskuio -dcard.img --create 64M
fi
./build/teskuio -dcard.img -L
