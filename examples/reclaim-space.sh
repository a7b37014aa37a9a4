#!/bin/sh
# Give back the space of deleted objects. DELETE only marks an object
# deleted: its data stays on the card. To reclaim the space, back the card
# up, empty it and put the live objects back:
#
#   sh reclaim-space.sh card.img          (or /dev/sdX for a real card)
#
# The backup stays in the directory cardsave-<date and time>, so that nothing
# is lost if a step fails; remove it when the card lists as it should.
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
save=cardsave-$(date +%Y%m%d-%H%M%S)

# 1. Every live object and the script that restores them.
"$teskuio" -d"$card" -c "BACKUP $save"
# 2. Forget the old contents (-f) and run the backup's script from inside
#    the backup directory, where its data files are.
(cd "$save" && "$teskuio" -d"$card" -f -l script)
echo "The card is restored; the backup is in $save."
