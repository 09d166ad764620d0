# bash completion for {{ COMMAND_NAME }}. Load it with:
#   eval "$({{ COMMAND_NAME }} completion bash)"
# It splits the command line with the bash-completion package, which must be loaded first.

_sf_{{ COMMAND_NAME }}() {
    # After a redirection the next word is a file.
    if [[ $COMP_CWORD -gt 0 ]]; then
        case "${COMP_WORDS[COMP_CWORD-1]}" in
            '>' | '>>' | '&>' | '<')
                COMPREPLY=($(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"))
                return 0
                ;;
        esac
    fi

    # The program as the shell runs it: an alias by its definition, a command by its path.
    local -a program=("${COMP_WORDS[0]}")
    local kind
    kind=$(type -t -- "${program[0]}")
    if [[ $kind == alias ]]; then
        read -r -a program <<<"${BASH_ALIASES[${program[0]}]}"
        kind=$(type -t -- "${program[0]}")
    fi
    if [[ $kind == file ]]; then
        program[0]=$(type -P -- "${program[0]}")
    fi
    if [[ $kind != function && ! -x ${program[0]} ]]; then
        return 1
    fi

    # Keep ":" and "=" inside words, as the program reads them.
    local cur prev words cword
    _get_comp_words_by_ref -n := cur prev words cword

    local -a request=("${program[@]}" _complete --no-interaction -sbash "-c$cword" "-a{{ VERSION }}")
    local word
    for word in "${words[@]}"; do
        if [[ ${#word} -ge 2 && ( $word == \'*\' || $word == \"*\" ) ]]; then
            word=${word:1:${#word}-2}
        fi
        word=${word//\\\\/\\}
        if [[ -n $word ]]; then
            request+=("-i$word")
        fi
    done

    local output
    if ! output=$(SHELL_VERBOSITY=0 "${request[@]}" 2>&1); then
        if [[ $output != *'Command "_complete" is not defined.'* ]]; then
            printf '\n%s\n' "$output" >&2
        fi
        COMPREPLY=()
        return 0
    fi

    local IFS=$'\n'
    local -a found=($output) quoted=()
    local one
    for one in "${found[@]}"; do
        if [[ $cur == \'* || ( $cur != \"* && $output == *\\* ) ]]; then
            quoted+=("'${one//\'/\'\\\'\'}'")
        elif [[ $cur == \"* ]]; then
            one=${one//\\/\\\\}
            one=${one//\$/\\\$}
            one=${one//\`/\\\`}
            one=${one//\"/\\\"}
            quoted+=("\"$one\"")
        else
            # compgen expands its word list once more, so the words are escaped twice.
            one=$(printf '%q' "$one")
            quoted+=("$(printf '%q' "$one")")
        fi
    done
    # Readline replaces only what follows the last word break, so "--option=" is not part of the match.
    local match=$cur
    if [[ $COMP_WORDBREAKS == *=* && $cur == *=* ]]; then
        match=${cur##*=}
    fi
    COMPREPLY=($(compgen -W "${quoted[*]}" -- "$match"))
    __ltrim_colon_completions "$cur"
    return 0
}

complete -F _sf_{{ COMMAND_NAME }} {{ COMMAND_NAME }}
