#!/bin/sh
# Benchmarks of ADD and NEW on card image files, each against a plain copy of
# the same bytes with the same durability (dd conv=fsync: the program puts the
# object data, the catalogue and the header each on stable storage before the
# next):
#   1. one 256 MB tool           vs dd with 1 MB blocks   (target: at most 1.15 x;
#      also shown: the wall time the run spends in fsync)
#   2. 2000 small files, 1-5 KB  vs cat | dd              (target: at most 1.5 x;
#      write calls on the card: at most one per 4 MB of data, plus one, twice
#      (the data, then the object header sectors with the data between them
#      written again), plus the journal, catalogue and header writes)
#   3. NEW ADFS DISC of 512M     vs dd with 1 MB blocks   (target: at most 1.2 x;
#      peak resident memory at most 16 MB)
#   4. BACKUP of 512 MB in 534 objects of mixed sizes (16 KB to 256 MB)
#                                vs dd with 1 MB blocks and conv=fsync, reading
#                                and writing the same bytes (target: at most
#                                1.1 x; peak resident memory at most 16 MB).
#                                Also shown: the same copy without fsync, and
#                                the wall time the backup spends in fsync and
#                                syncfs, both the cost of durability.
#   5. 2000 and 50000 ADD FILE lines of one small file in one run, then -l of
#      that card (target: time per object at 50000 at most 1.5 x that at 2000)
#   6. --find over a card of 2000 disc objects (DFS and ADFS, 380 MB)
#                                vs cat of the card image to /dev/null, the
#                                cost of reading it once (target: at most 1.5 x)
#   7. --reclaim of a 128 MB tool moved up by 64 MB (a deleted 64 MB tool above
#      it)                       vs dd with 1 MB blocks and conv=fsync copying the
#                                same 128 MB 64 MB up within the same file
#                                (target: at most 1.3 x)
#   8. --reclaim of 500 tools of 3 KB, each below a deleted one: the fsync
#      calls (target: a handful, not growing with the number of objects;
#      objects move in batches of up to 64 MB) and the time
# Usage: bench/run.sh <build dir> [work dir]
# Case 6 uses the real disc images of ../shared/media when they are there,
# else new empty discs of the same sizes.
# Needs about 1.6 GB free in the work dir (default: a new temporary dir),
# strace for the write count and GNU time for the memory figure. Every
# timing is the best of seven rounds that alternate the program and the copy,
# the files being in the page cache.
set -eu

build=${1:?usage: bench/run.sh <build dir> [work dir]}
program=$(cd "$build" && pwd)/teskuio
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
echo "working in $work"

# le32 n: the four bytes of n, low byte first, as printf escapes.
le32() {
  printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}

# card_setup path bytes: the command that makes an empty card image whose
# object area ends at its end (header: signature, entry count 0, free pointer).
card_setup() {
  printf '%s' "rm -f $1; truncate -s $2 $1;" \
    " printf 'TeskuCat\\000\\000\\000\\000\\000\\000\\000\\000$(le32 0)$(le32 "$2")' |" \
    " dd of=$1 conv=notrunc status=none"
}

# now: nanoseconds since the epoch.
now() { date +%s%N; }

# timed command: runs it and prints its wall time in nanoseconds.
timed() {
  start=$(now)
  sh -c "$1" >/dev/null
  end=$(now)
  echo $((end - start))
}

# compare label_a setup_a command_a label_b setup_b command_b: seven rounds,
# each running setup and command of a, then of b, so that both see the same
# load on a shared machine; prints the best wall time of each and stores them
# in $best_a and $best_b (seconds).
compare() {
  best_a= best_b=
  for _ in 1 2 3 4 5 6 7; do
    sh -c "$2"; sync
    t=$(timed "$3")
    if [ -z "$best_a" ] || [ "$t" -lt "$best_a" ]; then best_a=$t; fi
    sh -c "$5"; sync
    t=$(timed "$6")
    if [ -z "$best_b" ] || [ "$t" -lt "$best_b" ]; then best_b=$t; fi
  done
  best_a=$(echo "$best_a" | awk '{ printf "%.3f", $1 / 1e9 }')
  best_b=$(echo "$best_b" | awk '{ printf "%.3f", $1 / 1e9 }')
  echo "  $1: $best_a s"
  echo "  $4: $best_b s"
  echo "  ratio: $(ratio "$best_a" "$best_b")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

mb=1048576
card_size=$((300 * mb))

echo "1. one 256 MB tool"
head -c $((256 * mb)) /dev/urandom > tool.bin
compare "teskuio ADD TOOL" "$(card_setup card.img $card_size)" \
  "'$program' -dcard.img -c 'ADD TOOL BIG tool.bin'" \
  "dd bs=1M conv=fsync" "rm -f copy.img; truncate -s $card_size copy.img" \
  "dd if=tool.bin of=copy.img bs=1M seek=$((card_size / mb - 256 - 1)) conv=notrunc,fsync status=none"
echo "  (target: ratio at most 1.15)"
if command -v strace >/dev/null 2>&1; then
  sh -c "$(card_setup card.img $card_size)"; sync
  strace -c -w -e trace=fsync -o syncs.trace "$program" -dcard.img -c 'ADD TOOL BIG tool.bin' >/dev/null
  echo "  time in fsync: $(awk '$NF == "fsync" { printf "%.3f s (%d calls)", $2, $4 }' syncs.trace)" \
    "of a best run of $best_a s"
fi
rm -f tool.bin copy.img syncs.trace

echo "2. 2000 small files of 1 to 5 KB"
mkdir -p small
: > small.script
i=0
total=0
while [ $i -lt 2000 ]; do
  size=$((1024 + (i * 7919) % 4097))
  head -c $size /dev/urandom > small/f$i
  echo "ADD FILE F$i 1900 8023 small/f$i" >> small.script
  total=$((total + size))
  i=$((i + 1))
done
echo "  $total bytes of file data"
small_card=$((64 * mb))
setup_small=$(card_setup card.img $small_card)
compare "teskuio 2000 x ADD FILE" "$setup_small" "'$program' -dcard.img small.script" \
  "cat | dd bs=1M conv=fsync" "rm -f copy.img; truncate -s $small_card copy.img" \
  "cat small/f* | dd of=copy.img bs=1M iflag=fullblock conv=notrunc,fsync status=none"
echo "  (target: ratio at most 1.5)"
if command -v strace >/dev/null 2>&1; then
  sh -c "$setup_small"
  strace -f -y -e trace=write,pwrite64 -o writes.trace "$program" -dcard.img small.script >/dev/null
  writes=$(grep -c "card.img>" writes.trace || true)
  echo "  write calls on the card: $writes (object data + header sectors about $(((total + 2000 * 1023) / mb)) MB;" \
    "target: $(( 2 * ((total + 2000 * 1023 + 2000 * 512) / (4 * mb) + 1) )) + journal + catalogue + header)"
else
  echo "  strace not found: write calls not counted"
fi
rm -rf small small.script copy.img writes.trace

echo "3. NEW ADFS DISC of 512M"
new_card=$((600 * mb))
setup_new=$(card_setup card.img $new_card)
compare "teskuio NEW ADFS DISC 512M" "$setup_new" "'$program' -dcard.img -c 'NEW ADFS DISC X 512M'" \
  "dd bs=1M conv=fsync" "rm -f copy.img; truncate -s $new_card copy.img" \
  "dd if=/dev/zero of=copy.img bs=1M count=512 seek=$((new_card / mb - 512 - 1)) conv=notrunc,fsync status=none"
echo "  (target: ratio at most 1.2)"
if [ -x /usr/bin/time ]; then
  sh -c "$setup_new"
  /usr/bin/time -v "$program" -dcard.img -c 'NEW ADFS DISC X 512M' 2> time.out >/dev/null
  echo "  peak resident memory: $(awk -F': ' '/Maximum resident/ { print $2 }' time.out) KB (target 16384 KB)"
else
  echo "  /usr/bin/time not found: memory not measured"
fi
rm -f copy.img card.img time.out

echo "4. BACKUP of 512 MB in objects of mixed sizes"
# A card of hard disc images, floppies, tapes and ROMs: count x size.
mix="1:$((256 * mb)) 4:$((32 * mb)) 112:655360 224:204800 128:102400 64:16384 1:786432"
head -c $((256 * mb)) /dev/urandom > source.bin
: > fill.script
n=0
total=0
for part in $mix; do
  count=${part%%:*} size=${part#*:}
  head -c "$size" source.bin > "source.$size"
  i=0
  while [ $i -lt "$count" ]; do
    echo "ADD TOOL T$n source.$size" >> fill.script
    n=$((n + 1)) i=$((i + 1)) total=$((total + size))
  done
done
echo "  $n objects, $total bytes of object data"
backup_card=$((520 * mb))
sh -c "$(card_setup card.img $backup_card)"
"$program" -dcard.img fill.script > /dev/null
rm -f source.*
# The objects fill the top of the card; dd copies the same number of bytes
# from there.
skip=$((backup_card / mb - 512))
compare "teskuio BACKUP" "rm -rf save" "'$program' -dcard.img -c 'BACKUP save'" \
  "dd bs=1M conv=fsync" "rm -f copy.img" \
  "dd if=card.img of=copy.img bs=1M skip=$skip count=512 conv=fsync status=none"
echo "  (target: ratio at most 1.1)"
backup_best=$best_a
compare "teskuio BACKUP" "rm -rf save" "'$program' -dcard.img -c 'BACKUP save'" \
  "dd bs=1M, no fsync" "rm -f copy.img" \
  "dd if=card.img of=copy.img bs=1M skip=$skip count=512 status=none"
echo "  (the copy alone, without durability)"
if command -v strace >/dev/null 2>&1; then
  rm -rf save; sync
  strace -f -c -w -e trace=fsync,fdatasync,syncfs -o syncs.trace "$program" -dcard.img -c 'BACKUP save' >/dev/null
  echo "  time in fsync and syncfs: $(awk '$NF ~ /^(fsync|fdatasync|syncfs)$/ { t += $2; c = c $NF "x" $4 " " }
    END { printf "%.3f s (%s)", t, c }' syncs.trace) of a best run of $backup_best s"
fi
if [ -x /usr/bin/time ]; then
  rm -rf save
  /usr/bin/time -v "$program" -dcard.img -c 'BACKUP save' 2> time.out >/dev/null
  echo "  peak resident memory: $(awk -F': ' '/Maximum resident/ { print $2 }' time.out) KB (target 16384 KB)"
fi
rm -rf save copy.img card.img fill.script syncs.trace time.out

echo "5. thousands of objects: ADD FILE of N small files in one run, then -l"
head -c 300 /dev/urandom > one.bin
many_card=$((80 * mb))
for count in 2000 50000; do
  awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "ADD FILE F%d 1900 8023 one.bin\n", i }' > many.script
  sh -c "$(card_setup card.img $many_card)"; sync
  add=$(timed "'$program' -dcard.img many.script")
  list=$(timed "'$program' -dcard.img -l")
  echo "  $count objects: ADD $(echo "$add" | awk '{ printf "%.3f", $1 / 1e9 }') s" \
    "($(awk -v t="$add" -v n="$count" 'BEGIN { printf "%.1f", t / n / 1e3 }') us each)," \
    "-l $(echo "$list" | awk '{ printf "%.3f", $1 / 1e9 }') s" \
    "($(awk -v t="$list" -v n="$count" 'BEGIN { printf "%.2f", t / n / 1e3 }') us each)"
done
echo "  (target: time per object at 50000 at most 1.5 times that at 2000)"
rm -f one.bin many.script card.img

echo "6. --find over a card of 2000 disc objects"
media=$root/../shared/media/discs
: > discs.script
# 300 of each single-sided DFS image and 200 of an ADFS image of 640K.
i=0
for disc in welcome.ssd elite.ssd bem-demo.ssd savedisc.ssd oddjob.ssd pi.ssd masterwelcome.adl; do
  count=300 kind="DFS DISC N" size=200K
  case $disc in *.adl) count=200 kind="ADFS DISC I" size=640K ;; esac
  j=0
  while [ $j -lt $count ]; do
    if [ -f "$media/$disc" ]; then
      echo "ADD $kind D$i $media/$disc" >> discs.script
    else
      echo "NEW ${kind% *} D$i $size" >> discs.script
    fi
    i=$((i + 1)) j=$((j + 1))
  done
done
find_card=$((380 * mb))
sh -c "$(card_setup card.img $find_card)"
"$program" -dcard.img discs.script > /dev/null 2>&1
echo "  $("$program" -dcard.img --find '' | tail -n 2 | head -n 1) in a card image of $find_card bytes"
compare "teskuio --find ELITE" "true" "'$program' -dcard.img --find ELITE" \
  "cat > /dev/null" "true" "cat card.img > /dev/null"
echo "  (target: ratio at most 1.5)"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$program" -dcard.img --find ELITE 2> time.out >/dev/null
  echo "  peak resident memory: $(awk -F': ' '/Maximum resident/ { print $2 }' time.out) KB"
fi
rm -f discs.script card.img time.out

echo "7. --reclaim: a 128 MB tool moved up by 64 MB"
head -c $((128 * mb)) /dev/urandom > big.bin
head -c $((64 * mb)) /dev/urandom > gap.bin
reclaim_card=$((200 * mb))
# The card: the deleted 64 MB tool at the top, the 128 MB tool below it.
sh -c "$(card_setup card.img $reclaim_card)"
"$program" -dcard.img -c 'ADD TOOL GAP gap.bin' -c 'ADD TOOL BIG big.bin' > /dev/null
"$program" -dcard.img -c 'DELETE TOOL GAP' > /dev/null
cp card.img reclaim-start.img
rm -f big.bin gap.bin
# The tool's data lies below the deleted one and its header sector; dd moves
# the same bytes by the same distance within one file, in two 64 MB halves
# from the top end down (as the reclaim does, so that no write overwrites
# bytes not yet read), each flushed.
big_at=$((reclaim_card - 64 * mb - 512 - 128 * mb))
move_half() {
  printf '%s' "dd if=copy.img of=copy.img bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes" \
    " skip=$1 seek=$(($1 + 64 * mb)) count=$((64 * mb)) conv=notrunc,fsync status=none"
}
compare "teskuio --reclaim" "cp reclaim-start.img card.img" "'$program' -dcard.img --reclaim" \
  "dd bs=1M conv=fsync, two halves" "cp reclaim-start.img copy.img" \
  "$(move_half $((big_at + 64 * mb))) && $(move_half $big_at)"
echo "  (target: ratio at most 1.3)"
rm -f card.img copy.img reclaim-start.img

echo "8. --reclaim: 500 tools of 3 KB, each below a deleted one"
head -c 3000 /dev/urandom > small.bin
: > small.script
: > delete.script
for k in $(seq 1 500); do
  echo "ADD TOOL GAP$k small.bin" >> small.script
  echo "ADD TOOL T$k small.bin" >> small.script
  echo "DELETE TOOL GAP$k" >> delete.script
done
sh -c "$(card_setup card.img $((16 * mb)))"
"$program" -dcard.img small.script > /dev/null
"$program" -dcard.img delete.script > /dev/null
cp card.img reclaim-start.img
start=$(now)
"$program" -dcard.img --reclaim > /dev/null
echo "  time: $(( ($(now) - start) / 1000000 )) ms"
if command -v strace >/dev/null 2>&1; then
  cp reclaim-start.img card.img; sync
  strace -c -w -e trace=fsync -o syncs.trace "$program" -dcard.img --reclaim >/dev/null
  echo "  fsync: $(awk '$NF == "fsync" { printf "%d calls, %.3f s", $4, $2 }' syncs.trace)"
fi
rm -f small.bin small.script delete.script card.img reclaim-start.img syncs.trace
