#!/usr/bin/env bash
# The command reference cannot fall behind the programs' options: the
# generator refuses an option a program accepts that neither its usage text
# nor the notes describe, and a note for an option the program does not take.
# Each case changes a copy of the sources and runs the generator on it.
# Usage: commands_doc_test.sh <perl> <source dir> <build dir>
#
# The copies and the generator's output lie in a folder of the build tree
# (mktemp -d: 0700, the caller's own), never below TMPDIR or another
# directory another user may write: the generator runs from there, and root
# runs it in the test command.
set -uo pipefail
perl=$1 src=$(cd "$2" && pwd) build=$(cd "$3" && pwd)
if [ ! -O "$build" ] || [ -n "$(find "$build" -maxdepth 0 -perm /022)" ]; then
  echo "FAIL $build is not the caller's own or others may write in it"; exit 1
fi
work=$(TMPDIR= mktemp -d "$build/commands_doc_test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
(cd "$src" && cp -r --parents include lib/libclcmd/include scripts usr platform tests/sim/standins "$work/src/")

rc=0
# name | file to change | perl substitution | expected exit | text expected in the messages
while IFS='|' read -r name file subst want text; do
  [ -n "$name" ] || continue
  if [ "$file" != "-" ]; then
    cp "$src/$file" "$work/src/$file"
    "$perl" -0pi -e "$subst" "$work/src/$file"
    cmp -s "$src/$file" "$work/src/$file" && { echo "FAIL $name: the change did not apply"; rc=1; continue; }
  fi
  "$perl" "$work/src/scripts/commands_doc.pl" "$work/src" "$work/out.md" 2> "$work/err"
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" "$work/err" "$work/out.md" 2>/dev/null; then
    echo "FAIL $name: exit $got (want $want), messages:"; cat "$work/err"; rc=1
  else
    echo "ok   $name"
  fi
  [ "$file" = "-" ] || cp "$src/$file" "$work/src/$file"
done <<'CASES'
the sources as they are|-|-|0|### `endpoint_create`
a skeleton command gains a letter|usr/sbin/cluster/utilities/farm_define.cpp|s/\.options = "Ai:n:s:Khp:vm:e"/.options = "Ai:n:s:Khp:vm:eQ"/|1|farm_define accepts -Q, which neither
a name of a multi-call command gains a letter|usr/sbin/cluster/utilities/circuit_admin.cpp|s/\{"circuit_delete", remove, "D:t:L:"\}/{"circuit_delete", remove, "D:t:L:Q"}/|1|circuit_create accepts -Q, which neither
a getopt program gains a letter|platform/tuq/commands/lstuq.cpp|s/"as:p:l"/"as:p:lQ"/|1|lstuq accepts -Q, which neither
a program with its own row gains a letter|usr/sbin/cluster/utilities/endpoint_edit.cpp|s/\.options = "/.options = "Q/|1|endpoint_edit accepts -Q, which neither
a note for an option no longer taken|scripts/commands_doc.notes|s/(== farm_define\n)/$1-Z: gone.\n/|1|farm_define does not accept -Z
a note for a program that is gone|scripts/commands_doc.notes|s/\A/== no_such_program\n-x: x.\n/|1|no program no_such_program
CASES
exit $rc
