#!/bin/sh
# Give back the space of deleted objects. DELETE only marks an object
# deleted: its data stays on the card. --reclaim moves the live objects up
# over that space, drops the deleted records and raises the free pointer:
#
#   sh reclaim-space.sh card.img          (or /dev/sdX for a real card)
#
# It first shows what would move (-n writes nothing), then moves. Every
# write is safe: a reclaim cut short (a power cut, Ctrl-C, a pulled card)
# leaves every object whole and listed once, or a card that every run
# refuses until the next --reclaim finishes the move. To copy a card to
# another one, use a backup instead (backup.txt).
# It runs from any folder. The program is the one that TESKUIO names, else
# a teskuio next to this script, else the one of the project's build/
# folder (../build/teskuio from here, or build/teskuio below the current
# folder), else teskuio on PATH; the first line says which.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${TESKUIO:-}" ]; then
  teskuio=$TESKUIO
  how="named by TESKUIO"
elif [ -x "$here/teskuio" ]; then
  teskuio=$here/teskuio
  how="next to this script"
elif [ -x "$here/../build/teskuio" ]; then
  teskuio=$(cd "$here/../build" && pwd)/teskuio
  how="in the project's build folder"
elif [ -x build/teskuio ]; then
  teskuio=$(pwd)/build/teskuio
  how="in the build folder of the current folder"
elif command -v teskuio >/dev/null 2>&1; then
  teskuio=$(command -v teskuio)
  how="on PATH"
else
  echo "reclaim-space.sh: teskuio not found: build it (cmake --build build), install it, or name it in TESKUIO" >&2
  exit 1
fi
echo "Using $teskuio ($how)"
card=$(realpath "${1:?usage: reclaim-space.sh <card device or image>}")

# 1. The plan: each object that moves, and the space gained.
"$teskuio" -d"$card" --reclaim -n
# 2. The moves; then the card as it stands, with its free space.
"$teskuio" -d"$card" --reclaim
"$teskuio" -d"$card" -L
