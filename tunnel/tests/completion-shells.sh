#!/usr/bin/env bash
# The completion scripts in real shells: bash and zsh complete a partial command line typed into an interactive
# shell in a tmux pane (the completed line is then echoed into a file), fish answers through its own `complete -C`.
# Usage: completion-shells.sh RAVLIN
set -euo pipefail
shopt -s extglob
ravlin=$1
dir=$(mktemp -d)
sock="$dir/tmux.sock"
cleanup() { tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/bin" "$dir/home"
ln -s "$ravlin" "$dir/bin/ravlin"
export HOME="$dir/home" PATH="$dir/bin:/usr/bin:/bin" TERM=xterm
unset SHELL_VERBOSITY COLUMNS LINES
failures=0
# One server for every session: by default it ends with its last session, and a session started while it is
# ending finds no server.
tmux -S "$sock" -f /dev/null start-server \; set-option -s exit-empty off

# Types KEYS after the shell's set-up, presses Tab once, and prints the line as completed. Runs in a command
# substitution, so its own file names the session and the channel: a counter would not outlive the call.
complete_line() {
  local shell=$1 keys=$2 out
  out=$(mktemp "$dir/line.XXXXXX")
  local n=${out##*.}
  local -a start
  case $shell in
    bash) start=(bash --norc --noprofile -i)
          setup='source /usr/share/bash-completion/bash_completion; eval "$(ravlin completion bash)"' ;;
    zsh) start=(zsh -f -i)
         setup='autoload -Uz compinit && compinit -u -D; eval "$(ravlin completion zsh)"' ;;
  esac
  tmux -S "$sock" -f /dev/null new-session -d -s "s$n" -x 200 -y 50 "${start[@]}"
  tmux -S "$sock" send-keys -t "s$n" "$setup" Enter
  # Tab completes before the keys after it are read; then the line is turned into an echo into a file.
  tmux -S "$sock" send-keys -t "s$n" "$keys" Tab C-a "echo '" C-e "' >$out; tmux -S $sock wait-for -S done$n" Enter
  timeout 20 tmux -S "$sock" wait-for "done$n"
  tmux -S "$sock" kill-session -t "s$n"
  cat "$out"
}

# Trailing blanks do not count: zsh takes back the space it added when the next key moves the cursor.
expect() {
  local what=$1 got=${2%%+( )} want=${3%%+( )}
  if [ "$got" != "$want" ]; then
    echo "$what: got [$got], expected [$want]" >&2
    failures=$((failures + 1))
  fi
}

for shell in bash zsh; do
  expect "$shell command" "$(complete_line $shell 'ravlin pub')" "ravlin publish "
  expect "$shell namespaced command" "$(complete_line $shell 'ravlin token:g')" "ravlin token:get "
  expect "$shell option value" "$(complete_line $shell 'ravlin list --format=j')" "ravlin list --format=json "
  expect "$shell option name" "$(complete_line $shell 'ravlin share --prev')" "ravlin share --prevent-cors "
  expect "$shell argument value" "$(complete_line $shell 'ravlin completion fi')" "ravlin completion fish "
  expect "$shell help command name" "$(complete_line $shell 'ravlin help default-domain:c')" \
    "ravlin help default-domain:clear "
done

fish_complete() { fish --no-config -c 'ravlin completion fish | source; complete -C "$argv[1]"' "$1"; }
expect "fish command" "$(fish_complete 'ravlin pub')" "publish"
expect "fish option value" "$(fish_complete 'ravlin list --format=')" \
  $'--format=txt\n--format=xml\n--format=json\n--format=md\n--format=rst'
expect "fish shells" "$(fish_complete 'ravlin completion ')" $'bash\nfish\nzsh'
# A word that names no command yet: every visible command with its description.
fish_names=$(fish_complete 'ravlin ')
case "$fish_names" in
  *$'catch-all\tShare a catch-all site'*$'share-port\t'*) ;;
  *) echo "fish command names: got [$fish_names]" >&2; failures=$((failures + 1)) ;;
esac

exit $failures
