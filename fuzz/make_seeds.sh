#!/usr/bin/env bash
# Makes the seed corpora of the program's fuzz targets in <out>/<target>/
# from the real media beside the project (../shared/media) and from cards
# that the program itself writes, then adds the regression inputs of
# fuzz/corpus/<target>/. The media are too large to keep in the repository;
# the seeds are made again wherever they are needed.
#   bash fuzz/make_seeds.sh <teskuio binary> <out>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "$1")"
out="$(realpath -m "$2")"
media="${TESKUIO_MEDIA:-$root/../shared/media}"
if [[ ! -d "$media" ]]; then
  echo "make_seeds.sh: real media folder not found: $media" >&2
  exit 1
fi
targets=(card script uef_tape tape_files fs_rom interlace add_disc extract)
for target in "${targets[@]}"; do
  mkdir -p "$out/$target"
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

gunzip -c "$media/tapes/welcome_b.uef.gz" >"$work/welcome_b.uef"
gunzip -c "$media/tapes/welcome_master1.uef.gz" >"$work/welcome_master1.uef"
cp "$work"/*.uef "$out/uef_tape/"
cp "$media"/tapes/*.uef.gz "$out/uef_tape/"
cp "$media"/roms/*.rom "$out/fs_rom/"

# Interlace and ADD seeds: a control byte (and for ADD two bytes of BLOWUP
# size in K) in front of a real image.
prefixed() { # out-file control-bytes image
  { printf "$2"; cat "$3"; } >"$1"
}
prefixed "$out/interlace/pan141-deinterlace" '\x00' "$media/discs/pan141.dsd"
prefixed "$out/interlace/masterwelcome-deinterlace" '\x06' "$media/discs/masterwelcome.adl"
prefixed "$out/interlace/elite-interlace" '\x05' "$media/discs/elite.ssd"
# ADD control byte: ADFS 1, SHRINK 2, BLOWUP 4, COMPACT 8, interlaced 16.
prefixed "$out/add_disc/welcome-shrink" '\x02\x00\x00' "$media/discs/welcome.ssd"
prefixed "$out/add_disc/elite-blowup" '\x04\xc8\x00' "$media/discs/elite.ssd"
prefixed "$out/add_disc/bem-compact" '\x08\x00\x00' "$media/discs/bem-demo.ssd"
prefixed "$out/add_disc/savedisc-all" '\x0e\xc8\x00' "$media/discs/savedisc.ssd"
prefixed "$out/add_disc/oddjob-shrink" '\x02\x00\x00' "$media/discs/oddjob.ssd"
prefixed "$out/add_disc/pan141-interlaced" '\x1a\x00\x00' "$media/discs/pan141.dsd"
prefixed "$out/add_disc/cpm1-interlaced" '\x12\x00\x00' "$media/discs/cpm1.dsd"
prefixed "$out/add_disc/masterwelcome-interlaced" '\x1b\x00\x00' "$media/discs/masterwelcome.adl"
prefixed "$out/add_disc/armeval1-blowup" '\x15\x00\x04' "$media/discs/armeval1.adl"

# Cards written by the program: an empty header, then ADD lines.
empty_card() { # file size
  head -c "$2" /dev/zero >"$1"
  printf 'TeskuCat' | dd of="$1" conv=notrunc status=none
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24)))" |
    dd of="$1" bs=1 seek=20 conv=notrunc status=none
}
cd "$work"
cp "$media"/discs/*.ssd "$media"/roms/dfs226.rom "$media"/roms/adfs130.rom "$media"/discs/masterwelcome.adl .
head -c 4096 /dev/urandom >ue.bin
printf 'PRINT "HELLO"\r' >hello.bas
empty_card small.img 4096
"$program" -dsmall.img -c "ADD FILE HELLO 1900 8023 hello.bas" >/dev/null
empty_card dfs.img 786432
"$program" -ddfs.img -c "ADD DFS DISC N WELCOME welcome.ssd" -c "DO SHRINK" -c "ADD DFS DISC N ELITE elite.ssd" \
  -c "ADD FS 0 dfs226.rom" -c "ADD UE 3 ue.bin" -c "ADD TAPE WELTAPE welcome_b.uef" \
  -c "ADD TOOL EDITOR hello.bas" -c "ADD FILE HELLO 1900 8023 hello.bas" >/dev/null
"$program" -ddfs.img -c "DELETE TOOL EDITOR" >/dev/null
# Tape files: the raw tape data of a real tape as the card stores it, and
# real DFS images, which the target also lists as discs.
"$program" -ddfs.img -c "EXTRACT TAPE WELTAPE $out/tape_files/welcome_b.raw" >/dev/null
cp "$media"/discs/*.ssd "$out/tape_files/"
empty_card adfs.img 1048576
"$program" -dadfs.img -c "ADD ADFS DISC I MASTER masterwelcome.adl" -c "ADD FS 0 adfs130.rom" >/dev/null
empty_card mixed.img 299520
"$program" -dmixed.img -c "DO SHRINK" -c "ADD DFS DISC N WELCOME welcome.ssd" -c "ADD FS 0 dfs226.rom" \
  -c "ADD TAPE WT welcome_b.uef" >/dev/null
empty_card new.img 131072
"$program" -dnew.img -c "NEW ADFS DISC HARD 40K" -c "NEW DFS DISC FLOPPY 20K" -c "ADD UE 1 ue.bin" \
  -c "ADD FILE HELLO 1900 8023 hello.bas" >/dev/null
for target in card extract; do
  cp small.img new.img mixed.img dfs.img adfs.img "$out/$target/"
done

# Scripts: every command and option, and the restore script of a backup.
"$program" -ddfs.img -c "BACKUP backup" >/dev/null
cp backup/script "$out/script/backup-script"
cat >"$out/script/every-command" <<'EOF'
# every command
DO SHRINK
DO BLOWUP 200K
DO NOCOMPACT
ADD DFS DISC I WELCOME d
ADD ADFS DISC N HARD d
ADD FS 0 r
ADD UE 3 u
ADD TAPE T t
ADD TAPE Z z
ADD TOOL X f
ADD ZIRVA DISC Y f
ADD FILE F 1900 8023 f
NEW DFS DISC EMPTY 100K
NEW ADFS DISC BIG 20M
EOF
printf 'DELETE DFS DISC WELCOME\r\nDELETE FS 3\nDELETE MEDIUM *\n' >"$out/script/delete"
printf 'RENAME TOOL X Y\rRENAME FILE F G\n' >"$out/script/rename"
printf 'EXTRACT DFS DISC I WELCOME w\nEXTRACT UE 3 u3\nBACKUP b\n' >"$out/script/extract"
printf 'ADD FILE F 1900 8023 f\nDELETE TOOL X\n' >"$out/script/mixed"

for target in "${targets[@]}"; do
  if [[ -d "$root/fuzz/corpus/$target" ]]; then
    cp "$root/fuzz/corpus/$target"/* "$out/$target/"
  fi
done
echo "seeds in $out: $(for t in "${targets[@]}"; do printf '%s %s  ' "$t" "$(ls "$out/$t" | wc -l)"; done)"
