#!/bin/sh
# Give back the space of deleted objects. DELETE only marks an object
# deleted: its data stays on the card. To reclaim the space, back the card
# up, empty it and put the live objects back:
#
#   sh reclaim-space.sh card.img          (or /dev/sdX for a real card)
#
# The backup stays in the directory cardsave-<date and time>, so that nothing
# is lost if a step fails; remove it when the card lists as it should.
# TESKUIO names the program to run (teskuio by default).
set -eu
teskuio=${TESKUIO:-teskuio}
card=$(realpath "${1:?usage: reclaim-space.sh <card device or image>}")
save=cardsave-$(date +%Y%m%d-%H%M%S)

# 1. Every live object and the script that restores them.
"$teskuio" -d"$card" -c "BACKUP $save"
# 2. Forget the old contents (-f) and run the backup's script from inside
#    the backup directory, where its data files are.
(cd "$save" && "$teskuio" -d"$card" -f -l script)
echo "The card is restored; the backup is in $save."
