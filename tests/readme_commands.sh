#!/usr/bin/env bash
# Runs every command that README.md and the manual page (doc/teskuio.1) show,
# as they show it, so that neither can go stale.
#
#   bash tests/readme_commands.sh <teskuio binary> <project folder> <media folder>
#
# Each document runs in a copy of the project folder of its own (its
# examples/, the program as build/teskuio and as teskuio on PATH), in which
# the real media lie under the names the document uses (dfs226.rom,
# games.dsd, ...; my-files/ holds those that examples/first-card.txt names).
# The code blocks run in document order, in one shell, each from the project
# folder, so that a card made by one block is there for the next:
#  - a block whose first line (comments aside) is a shell command (teskuio,
#    truncate, cd, sh, bash, ...) runs as a shell script; /dev/sdb stands for
#    a sample card image, and sudo, cmake, apt-get and lsblk do what they can
#    here (the program is built already; cmake is not run again, packages
#    are not installed), in the script and in the scripts it runs (the
#    quick start);
#  - a block of script lines (ADD, DELETE, ...) runs as a script file on a
#    copy of a sample card that holds the objects the examples name (a
#    block with ADD or NEW on a new, empty card image);
#  - any other block is output, and is not run.
# Lines with <placeholders> are syntax, not commands. A few commands cannot
# run inside a test: they are named below, with the reason, and skipped.
# The first two commands of the README are the quick start, which must be
# the one tests/fresh_machine.sh runs on a fresh machine, and the test
# command, which is not run (it is the run this test is part of) but must be
# the one .ci/run runs, word for word. The packages of the README's apt-get
# lines are those that tools/packages.sh installs.
# Exits 77 (a skip) with "real media folder not found: ..." when the media
# are missing; TESKUIO_MEDIA in the environment names another folder.
set -euo pipefail

program="$(realpath "$1")"
project="$(realpath "$2")"
media="${TESKUIO_MEDIA:-$3}"
if [[ ! -d "$media" ]]; then
  # The form of a skipped GoogleTest test, which tests/run_all.sh counts.
  echo "tests/readme_commands.sh: Skipped"
  echo "real media folder not found: $media"
  exit 77
fi
media="$(realpath "$media")"

work="$(mktemp -d "${TMPDIR:-/tmp}/teskuio-readme-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Commands that are not run here, each with its reason (an extended regular
# expression matched against the line).
skipped_commands=(
  'apt-get install|installs packages on the machine'
  'tests/run_all\.sh|the test command: this test is part of it (checked against .ci/run instead)'
  'bench/run\.sh|the benchmarks: minutes of work and 1.6 GB of disk'
  'cpack|the Debian package: tests/package_check.sh builds, checks and installs it'
)

# The sample files, under the names the documents use.
samples="$work/samples"
mkdir -p "$samples/my-files"
cp "$media/roms/dfs226.rom" "$media/roms/dnfs120.rom" "$samples/"
cp "$media/discs/pan141.dsd" "$samples/games.dsd"
cp "$media/discs/masterwelcome.adl" "$samples/work.adl"
cp "$media/tapes/welcome_b.uef.gz" "$samples/welcome.uef.gz"
head -c 1000 "$media/roms/dnfs120.rom" >"$samples/loader.bin"
head -c 5000 "$media/roms/dfs226.rom" >"$samples/edit.bin"
head -c 4096 "$media/roms/adfs130.rom" >"$samples/ue7.bin"
printf '# Add a tool\nADD TOOL HELLO edit.bin\n' >"$samples/commands.txt"
cp "$media/roms/dfs226.rom" "$media/discs/pan141.dsd" "$media/discs/masterwelcome.adl" \
  "$media/discs/elite.ssd" "$media/tapes/welcome_b.uef.gz" "$samples/my-files/"

# A card that holds every object the script examples name.
truncate -s 64M "$samples/sample.img"
(cd "$samples" && "$program" -dsample.img -X -f -c "ADD FS 0 dfs226.rom" -c "ADD DFS DISC I GAMES games.dsd" \
  -c "ADD DFS DISC N ELITE my-files/elite.ssd" -c "ADD TAPE WELCOME welcome.uef.gz" -c "ADD TOOL EDIT edit.bin" \
  -c "ADD UE 7 ue7.bin" -c "ADD FILE LOADER 1900 8023 loader.bin") >"$work/sample.log" 2>&1 ||
  { cat "$work/sample.log"; echo "FAILED: the sample card could not be made"; exit 1; }

# Prints the code blocks of a Markdown file as records: "@@ <line>" starts a
# block, the lines follow without their indentation.
markdown_blocks() {
  awk '
    function flush() {
      if (n > 0) {
        print "@@ " start
        for (i = 1; i <= n; i++) print substr(lines[i], indent + 1)
      }
      n = 0
    }
    /^[ \t]*$/ { if (n > 0) lines[++n] = ""; blank = 1; next }
    {
      match($0, /^ */)
      if (RLENGTH >= 4 && (n > 0 || blank)) {
        if (n == 0) { start = NR; indent = RLENGTH }
        if (RLENGTH < indent) indent = RLENGTH
        lines[++n] = $0
        blank = 0
        next
      }
      # Trailing blank lines belong to no block.
      while (n > 0 && lines[n] == "") n--
      flush()
      blank = 0
    }
    END { while (n > 0 && lines[n] == "") n--; flush() }
  ' "$1"
}

# The same for the .EX/.EE examples of a manual page, unescaped.
manual_blocks() {
  awk '
    /^\.EX/ { print "@@ " NR; inside = 1; next }
    /^\.EE/ { inside = 0; next }
    inside { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print }
  ' "$1"
}

is_command_word() {
  case "$1" in
  teskuio | ./build/teskuio | sudo | truncate | cd | sh | bash | cmake | lsblk | man | mkdir | cp | "(cd" | *=*) return 0 ;;
  esac
  return 1
}

is_script_word() {
  case "$1" in
  ADD | NEW | DELETE | RENAME | DO | EXTRACT | BACKUP) return 0 ;;
  esac
  return 1
}

is_syntax() { [[ "$1" =~ \<[a-z][a-z\ ]*\> || "$1" == *"...]"* ]]; }

# Writes the shell script that runs the blocks of one document to stdout.
# $1: the document's name in messages, $2: the blocks (markdown_blocks).
session_script() {
  local name="$1" blocks="$2"
  local line start="" kind="" body=() first
  emit_block() {
    ((${#body[@]})) || return 0
    local text
    if [[ "$kind" == shell ]]; then
      echo "cd \"\$root\"; echo \"=== $name line $start\""
      for text in "${body[@]}"; do
        printf '%s\n' "$text"
      done
    elif [[ "$kind" == script ]]; then
      echo "cd \"\$root\"; echo \"=== $name line $start: script lines\""
      echo "run_script_block $start <<'TESKUIO_BLOCK'"
      for text in "${body[@]}"; do
        printf '%s\n' "$text"
      done
      echo "TESKUIO_BLOCK"
    fi
    body=()
  }
  while IFS= read -r line; do
    if [[ "$line" == "@@ "* ]]; then
      emit_block
      start="${line#@@ }" kind=""
      continue
    fi
    if [[ -z "$kind" && -n "$line" && "$line" != "#"* ]]; then
      first="${line%% *}"
      if is_command_word "$first"; then
        kind=shell
      elif is_script_word "$first"; then
        kind=script
      else
        kind=output
      fi
    fi
    if is_syntax "$line"; then
      continue
    fi
    if [[ "$kind" == shell ]]; then
      local entry pattern reason
      for entry in "${skipped_commands[@]}"; do
        pattern="${entry%%|*}" reason="${entry#*|}"
        if [[ "$line" =~ $pattern ]]; then
          echo "skipped, $reason: $line" >&2
          printf '%s\n' "$line" >>"$work/skipped-lines"
          line=": skipped"
          break
        fi
      done
    fi
    body+=("${line//\/dev\/sdb/\"\$root\"/sdb.img}")
  done <<<"$blocks"
  emit_block
}

run_document() {
  local name="$1" blocks="$2"
  local root="$work/run-${name//[^a-z0-9]/-}"
  mkdir -p "$root/build" "$root/bin" "$root/home"
  cp -r "$project/examples" "$root/examples"
  cp -r "$samples"/. "$root/"
  cp "$samples/sample.img" "$root/sdb.img"
  cp "$project/quickstart.sh" "$root/"
  cp -r "$project/tools" "$root/tools"
  ln -s "$program" "$root/build/teskuio"
  ln -s "$program" "$root/bin/teskuio"
  # The manual page where the README's MANPATH line finds it.
  mkdir -p "$root/home/.local/share/man/man1"
  cp "$project/doc/teskuio.1" "$root/home/.local/share/man/man1/"
  {
    echo 'set -euo pipefail'
    echo "root='$root' samples='$samples' program='$program' work='$work'"
    echo 'export HOME="$root/home" PATH="$root/bin:$PATH" MANPATH="$root/home/.local/share/man:"'
    # The program is built already; the commands of an installation stand
    # for themselves.
    echo 'cmake() { echo "(cmake $*: the program is built already)"; }'
    echo 'apt-get() { echo "(apt-get $*: packages are not installed here)"; }'
    echo 'sudo() { "$@"; }'
    echo 'export -f cmake apt-get sudo'
    echo 'command -v lsblk >/dev/null || lsblk() { echo "(no lsblk here)"; }'
    # Blocks run within seconds of each other; each date is a minute later
    # than the one before, so that dated backup folders differ, as they do
    # for a user.
    echo 'date() { local n; n=$(($(cat "$work/clock" 2>/dev/null || echo 0) + 1)); echo "$n" >"$work/clock";'
    echo '  command date -d "@$(($(command date +%s) + 60 * n))" "$@"; }'
    echo 'command -v man >/dev/null || man() { test -f "$HOME/.local/share/man/man1/teskuio.1"; }'
    # A block of script lines: on a copy of the sample card, or with ADD or
    # NEW on a new card image, from a folder with the sample files.
    echo 'run_script_block() {'
    echo '  local dir; dir="$(mktemp -d "$work/block-$1-XXXXXX")"'
    echo '  cp -r "$samples"/. "$dir/"; cat >"$dir/block.txt"'
    echo '  if grep -qE "^(ADD|NEW) " "$dir/block.txt"; then rm "$dir/sample.img"; truncate -s 64M "$dir/sample.img";'
    echo '    (cd "$dir" && teskuio -dsample.img -X -f -l block.txt)'
    echo '  else (cd "$dir" && teskuio -dsample.img -l block.txt); fi'
    echo '}'
    session_script "$name" "$blocks"
    echo 'echo "=== every command ran"'
  } >"$root.sh"
  if ! (cd "$root" && bash "$root.sh") >"$root.log" 2>&1; then
    cat "$root.log"
    echo "FAILED: a command that $name shows does not run as shown (the last === line names its block)"
    exit 1
  fi
  echo "$name: $(grep -c '^=== .* line ' "$root.log") blocks ran"
  # What the README's backups and restores make goes outside the project
  # folder, where git would see it.
  local left
  left="$(cd "$root" && ls -d cardsave* new.img 2>/dev/null || true)"
  if [[ "$name" == README.md && -n "$left" ]]; then
    echo "FAILED: the commands of $name leave backups or card images in the project folder: $left"
    exit 1
  fi
}

run_document README.md "$(markdown_blocks "$project/README.md")"
run_document teskuio.1 "$(manual_blocks "$project/doc/teskuio.1")"

# The first two commands of the README: the quick start, as the
# fresh-machine test runs it, and the test command, as continuous
# integration runs it.
first_commands=()
kind=""
while IFS= read -r line; do
  if [[ "$line" == "@@ "* ]]; then
    kind=""
    continue
  fi
  [[ -z "$line" || "$line" == "#"* ]] && continue
  if [[ -z "$kind" ]]; then
    kind=output
    is_command_word "${line%% *}" && kind=shell
  fi
  [[ "$kind" == shell ]] && first_commands+=("$line")
  ((${#first_commands[@]} < 2)) || break
done < <(markdown_blocks "$project/README.md")
quick_start="${first_commands[0]:-}"
test_command="${first_commands[1]:-}"
if [[ "$quick_start" != *quickstart.sh* ]] || ! grep -qxF "$quick_start" "$project/tests/fresh_machine.sh"; then
  echo "FAILED: the README's first command is not the quick start that tests/fresh_machine.sh runs: $quick_start"
  exit 1
fi
if [[ "$test_command" != *tests/run_all.sh* ]] || ! grep -qxF "$test_command" "$project/.ci/run"; then
  echo "FAILED: the README's second command is not the test command that .ci/run runs: $test_command"
  exit 1
fi
while IFS= read -r line; do
  if [[ "$line" == *tests/run_all.sh* ]] && ! grep -qxF "$line" "$project/.ci/run"; then
    echo "FAILED: .ci/run does not run the README's test command as written: $line"
    exit 1
  fi
done <"$work/skipped-lines"
# The packages of the README's apt-get lines, for those who install by
# hand, are those the quick start and the test command install.
readme_packages="$(grep 'apt-get install' "$work/skipped-lines" | sed 's/.*apt-get install//' | tr ' ' '\n' |
  grep -v '^-' | grep -v '^$' | sort)"
helper_packages="$(bash "$project/tools/packages.sh" --list build tests windows package | sort)"
if [[ "$readme_packages" != "$helper_packages" ]]; then
  echo "FAILED: the README's apt-get lines and tools/packages.sh name different packages:"
  diff <(echo "$readme_packages") <(echo "$helper_packages") || true
  exit 1
fi
# The example scripts run from anywhere: they find the program next to
# themselves, in the project's build/ folder or on PATH, and say which; or
# say that there is none.
check_example_finds() {
  local where="$1" expected="$2" dir="$work/find-$1"
  mkdir -p "$dir/project/build" "$dir/bin" "$dir/elsewhere"
  cp -r "$project/examples" "$dir/project/examples"
  cp "$samples/sample.img" "$dir/card.img"
  case "$where" in
  beside) ln -s "$program" "$dir/project/examples/teskuio" ;;
  build) ln -s "$program" "$dir/project/build/teskuio" ;;
  path) ln -s "$program" "$dir/bin/teskuio" ;;
  esac
  local output status=0
  output="$(cd "$dir/elsewhere" && env -u TESKUIO PATH="$dir/bin:/usr/bin:/bin" \
    sh "$dir/project/examples/reclaim-space.sh" "$dir/card.img" 2>&1)" || status=$?
  if [[ "$where" == none ]]; then
    if ((status == 0)) || [[ "$output" != *"$expected"* ]]; then
      echo "$output"
      echo "FAILED: examples/reclaim-space.sh without a program should say: $expected"
      exit 1
    fi
  elif ((status != 0)) || [[ "$(head -n 1 <<<"$output")" != "Using "*"($expected)" ]]; then
    echo "$output"
    echo "FAILED: examples/reclaim-space.sh with the program $where should run it and say: $expected"
    exit 1
  fi
}
check_example_finds beside "next to this script"
check_example_finds build "in the project's build folder"
check_example_finds path "on PATH"
# (An installed program in /usr/bin would be found on PATH.)
[[ -e /usr/bin/teskuio || -e /bin/teskuio ]] || check_example_finds none "teskuio not found"

echo "every command of README.md and doc/teskuio.1 runs as shown"
