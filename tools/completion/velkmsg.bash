# SPDX-License-Identifier: MIT
# bash completion for velkmsg(1)
_velkmsg()
{
    local cur prev command i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            encode|decode|get|check|batch) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'encode decode get check batch --help --version' -- "$cur"))
        return
    fi

    case $prev in
        -o|--output|--body|--json|--body-out)
            [[ $command == decode && $prev == --json ]] || { COMPREPLY=($(compgen -f -- "$cur")); return; }
            ;;
        -n|--name|--field-file|--max-bytes|--max-fields)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        case $command in
            encode) COMPREPLY=($(compgen -W '-o --output --body --field-file --json -f --force --help' -- "$cur")) ;;
            decode) COMPREPLY=($(compgen -W '--json --body-out -f --force --max-bytes --max-fields --help' -- "$cur")) ;;
            get)    COMPREPLY=($(compgen -W '-n --name -0 --null --max-bytes --max-fields --help' -- "$cur")) ;;
            check)  COMPREPLY=($(compgen -W '-q --quiet --max-bytes --max-fields --help' -- "$cur")) ;;
            batch)  COMPREPLY=($(compgen -W '--help' -- "$cur")) ;;
        esac
        return
    fi

    # Field arguments of encode are NAME=VALUE, the first word of get a name,
    # and batch takes no argument: nothing to offer. Everything else is a file.
    case $command in
        encode|batch) return ;;
        get)
            local words=0
            for ((i = i + 1; i < COMP_CWORD; i++)); do
                case ${COMP_WORDS[i-1]} in -n|--name|--max-bytes|--max-fields) continue ;; esac
                [[ ${COMP_WORDS[i]} == -* ]] || ((words++))
            done
            ((words == 0)) && [[ " ${COMP_WORDS[*]} " != *" -n "* && " ${COMP_WORDS[*]} " != *" --name "* ]] && return
            ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
} &&
    complete -o filenames -o bashdefault -F _velkmsg velkmsg
