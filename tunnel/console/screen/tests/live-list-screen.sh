#!/usr/bin/env bash
# Draws the live request list in a real terminal (a detached tmux pane of 80 x 60) and compares the screen with the
# expected one. Usage: live-list-screen.sh DRIVER FIXTURE EXPECTED
set -euo pipefail
driver=$1 fixture=$2 expected=$3
dir=$(mktemp -d)
sock="$dir/tmux.sock"
cleanup() { tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# After drawing, the pane signals and then waits on its input, so the screen stays as the driver left it.
tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 60 \
  "env -u COLUMNS -u LINES '$driver' '$fixture' 2>'$dir/err'; echo \$? >'$dir/rc'; \
   tmux -S '$sock' wait-for -S drawn; cat >/dev/null"
timeout 60 tmux -S "$sock" wait-for drawn
if [ "$(cat "$dir/rc")" != 0 ]; then
  echo "driver failed:" >&2
  cat "$dir/err" >&2
  exit 1
fi
# Trailing blanks of each line and blank lines at the end are not part of what is compared.
tmux -S "$sock" capture-pane -p -t 0 | sed -e 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$dir/screen"
if ! diff -u "$expected" "$dir/screen"; then
  echo "the screen differs from $expected" >&2
  exit 1
fi
