# fish completion for {{ COMMAND_NAME }}, in the order the program gives. Load it with:
#   {{ COMMAND_NAME }} completion fish | source

function _sf_{{ COMMAND_NAME }}
    set -l before (commandline -opc)
    set -l request $before[1] _complete --no-interaction -sfish -a{{ VERSION }}
    for word in $before (commandline -ct)
        if test -n "$word"
            set -a request -i$word
        end
    end
    set -a request -c(count $before)
    # fish matches against the whole word: an "--option=" typed before the value goes in front of each answer.
    set -l prefix (string match -r -- '^-[^=]*=' (commandline -ct))
    for line in (SHELL_VERBOSITY=0 $request)
        echo "$prefix$line"
    end
end

complete -c {{ COMMAND_NAME }} -f -k -a '(_sf_{{ COMMAND_NAME }})'
