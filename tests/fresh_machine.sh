#!/usr/bin/env bash
# The quick start on a fresh machine: makes a minimal Debian 12 (bookworm)
# root, from the distribution's packages alone, copies the project into it
# (git archive of HEAD, as a fresh clone has it), runs the README's
# quick-start command there in a chroot, as root, and checks the listing of
# the empty card it ends with; then runs it once more and checks that it
# installs and builds nothing and keeps the card.
#
#   bash tests/fresh_machine.sh <work folder> [--tests]
#
# With --tests it then runs the README's test command there too, as root,
# with the real media copied beside the project as a CI machine has them
# (when they are found), and ends with the test command's stage times. That
# takes as long as the test command itself and more, so the test command
# does not ask for it; run it by hand to prove the tests pass on a fresh
# machine.
#
# The work folder keeps the root as a tarball between runs (made anew when
# it is a week old) and the packages the quick start downloaded (so that a
# run after the first downloads none); the root is unpacked anew each run.
# Only /proc, /sys (read-only, as lsblk reads it) and a terminal file system of its own (/dev/pts) are mounted in
# the root (the tarball holds the device files), and they are unmounted on
# every way out, after what still runs there is ended. Needs root and mmdebstrap or
# debootstrap; where it cannot make a root it says why and exits 77. The
# last line says how long each part took.
set -euo pipefail

project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
with_tests=0
if (($# == 2)) && [[ "$2" == --tests ]]; then
  with_tests=1
elif (($# != 1)); then
  echo "usage: bash tests/fresh_machine.sh <work folder> [--tests]" >&2
  exit 2
fi
mkdir -p "$1"
work="$(cd "$1" && pwd -P)"
suite=bookworm

skip() {
  echo "fresh machine: skipped, $1"
  exit 77
}
[[ "$(id -u)" -eq 0 ]] || skip "making a Debian root and running a chroot in it need root"
unshare --mount true 2>/dev/null || skip "this root may not mount file systems (a container without the right to)"
if command -v mmdebstrap >/dev/null 2>&1; then
  maker=mmdebstrap
elif command -v debootstrap >/dev/null 2>&1; then
  maker=debootstrap
else
  skip "neither mmdebstrap nor debootstrap is installed"
fi
git -C "$project" rev-parse --verify -q HEAD >/dev/null || skip "the project folder is not a git clone"

tarball="$work/$suite-minbase.tar"
root="$work/root"
debs="$work/debs"
mkdir -p "$debs"

# The processes whose root is the root.
processes_in_root() {
  find /proc/[0-9]*/root -maxdepth 0 -lname "$root" 2>/dev/null | cut -d / -f 3 || true
}
# Ends what still runs inside the root (by process id; KILL after five
# seconds), then unmounts what is mounted there.
leave_root() {
  local second processes signal=TERM mount
  for second in 1 2 3 4 5 6 7 8 9 10; do
    processes="$(processes_in_root)"
    [[ -n "$processes" ]] || break
    ((second <= 5)) || signal=KILL
    # shellcheck disable=SC2086 # one process id a word
    kill -s "$signal" $processes 2>/dev/null || true
    sleep 1
  done
  for mount in "$root/dev/pts" "$root/sys" "$root/proc"; do
    if mountpoint -q "$mount"; then
      umount "$mount" || umount -l "$mount"
    fi
  done
}
# The long steps run in the background, so that a signal (the test command
# ending early) stops them at once; on the way out, the one still running
# is ended, and then what runs in the root.
child=""
in_background() {
  local status=0
  "$@" &
  child=$!
  wait "$child" || status=$?
  child=""
  return "$status"
}
trap 'if [[ -n "$child" ]]; then kill "$child" 2>/dev/null || true; fi; leave_root' EXIT
trap 'exit 130' INT TERM HUP

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

# 1. The root, from the tarball of an earlier run when it is less than a
#    week old.
start=$SECONDS
if [[ -f "$tarball" && -n "$(find "$tarball" -mtime -7)" ]]; then
  made="taken from $tarball"
else
  echo "=== making a minimal Debian 12 root with $maker (minutes: it downloads the packages)"
  rm -f "$tarball" "$tarball.part"
  if [[ "$maker" == mmdebstrap ]]; then
    in_background mmdebstrap --variant=minbase --format=tar "$suite" "$tarball.part"
  else
    rm -rf --one-file-system "$work/debootstrap"
    in_background debootstrap --variant=minbase "$suite" "$work/debootstrap" http://deb.debian.org/debian
    # As a fresh machine has it: no packages kept, no package lists.
    rm -f "$work/debootstrap"/var/cache/apt/archives/*.deb
    find "$work/debootstrap/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete
    tar --numeric-owner -C "$work/debootstrap" -cf "$tarball.part" .
    rm -rf --one-file-system "$work/debootstrap"
  fi
  mv "$tarball.part" "$tarball"
  made="made with $maker"
fi
leave_root
rm -rf --one-file-system "$root"
mkdir "$root"
tar --numeric-owner -xpf "$tarball" -C "$root"
root_time=$((SECONDS - start))

# 2. The project as a fresh clone has it, the host's name servers and the
#    packages of earlier runs.
mkdir "$root/root/teskuio"
git -C "$project" archive HEAD | tar -x -C "$root/root/teskuio"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
find "$debs" -name '*.deb' -exec cp -l {} "$root/var/cache/apt/archives/" \;
cat >"$root/root/quick-start" <<'EOF'
cd /root/teskuio
bash quickstart.sh
EOF
cat >"$root/root/test-command" <<'EOF'
cd /root/teskuio
bash tests/run_all.sh
EOF
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"

# Runs a script of /root in the root (the quick start unless $2 names
# another), with an environment as bare as a new login's; each line of its
# output is written to $1 with the seconds since it started.
quick_start() {
  local log="$1" script="${2:-quick-start}"
  (
    begin=$SECONDS
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash "/root/$script" 2>&1 </dev/null |
      while IFS= read -r line; do
        printf '%4d s  %s\n' $((SECONDS - begin)) "$line"
      done >"$log"
  )
}
# The seconds at which the first line that holds $2 was written to log $1.
seconds_at() { awk -v text="$2" 'index($0, text) { print $1 + 0; exit }' "$1"; }

failed() {
  tail -n 60 "$1"
  echo "=== FAILED: $2 (log: $1)"
  exit 1
}

# 3. The quick start, then the listing of the empty card it made.
first="$work/quick-start.log"
echo "=== the quick start in the fresh root (log: $first)"
in_background quick_start "$first" || failed "$first" "the quick start failed in a fresh Debian 12 root"
grep -q '<no entries>' "$first" && grep -q '0 objects, 0 deleted; 64.0M free, 0 held by deleted objects' "$first" ||
  failed "$first" "the quick start did not end with the listing of an empty 64 MB card"
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -l -n {} "$debs/" \;
built_at="$(seconds_at "$first" '=== building the program')"
card_at="$(seconds_at "$first" '=== making card.img')"
total="$(awk 'END { print $1 + 0 }' "$first")"
[[ -n "$built_at" && -n "$card_at" ]] || failed "$first" "the quick start's stages are not in its output"

# 4. Once more: nothing installed, nothing built, the card kept.
again="$work/quick-start-again.log"
in_background quick_start "$again" || failed "$again" "the quick start failed when run again"
grep -q 'ninja: no work to do' "$again" && grep -q 'card.img is there already' "$again" &&
  grep -q '<no entries>' "$again" && ! grep -q '=== installing' "$again" ||
  failed "$again" "the quick start, run again, installed or built something, or did not keep the card"

# 5. With --tests, the test command.
if ((with_tests)); then
  media="${TESKUIO_MEDIA:-$project/../shared/media}"
  if [[ -d "$media" ]]; then
    mkdir -p "$root/root/shared"
    cp -r "$media" "$root/root/shared/media"
  fi
  tests_log="$work/test-command.log"
  echo "=== the test command in the fresh root (log: $tests_log)"
  in_background quick_start "$tests_log" test-command ||
    failed "$tests_log" "the test command failed in a fresh Debian 12 root"
  echo "=== the test command passed in a fresh Debian 12 root; its summary and stage times:"
  grep '=== ' "$tests_log" | tail -n 30 | cut -c 9-
fi

leave_root
rm -rf --one-file-system "$root"
echo "=== the quick start in a fresh Debian 12 root listed the empty card; run again, it installed and built nothing"
sed -n '/Flash card catalogue/,/Finished !/p' "$first" | cut -c 9-
echo "fresh machine: root $made in $(minutes "$root_time"); the quick start took $(minutes "$total"):" \
  "packages $(minutes "$built_at"), build $(minutes $((card_at - built_at))), card and listing $(minutes $((total - card_at)))"
