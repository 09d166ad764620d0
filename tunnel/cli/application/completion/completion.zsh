#compdef {{ COMMAND_NAME }}
# zsh completion for {{ COMMAND_NAME }}. Load it with:
#   eval "$({{ COMMAND_NAME }} completion zsh)"
# after compinit.

_sf_{{ COMMAND_NAME }}() {
    local -a typed completions
    local request output line word

    # Only the words up to the cursor count.
    typed=("${(@)words[1,CURRENT]}")

    # "--option=value": complete the value, keeping the option as the prefix.
    if [[ ${typed[-1]} == -*=* ]]; then
        compset -P '*='
    fi

    request="${words[1]} _complete --no-interaction -szsh -a{{ VERSION }} -c$((CURRENT-1))"
    local given=0
    for word in "${typed[@]}"; do
        word=${(Q)word}
        if [[ -n $word ]]; then
            request+=" -i${(q)word}"
            given=1
        fi
    done
    if (( ! given )); then
        request+=" -i' '"
    fi

    output=$(eval "SHELL_VERBOSITY=0 $request" 2>/dev/null)
    for line in "${(@f)output}"; do
        [[ -z $line ]] && continue
        line=${line//:/\\:}
        completions+=("${line/$'\t'/:}")
    done
    _describe 'command' completions
}

compdef _sf_{{ COMMAND_NAME }} {{ COMMAND_NAME }}
