# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for ztrimly
_ztrimly() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --measure) COMPREPLY=($(compgen -W 'peak true-peak loudness' -- "$cur")); return ;;
        --automation) COMPREPLY=($(compgen -W 'skip follow' -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W 'text json tsv' -- "$cur")); return ;;
        --threads) return ;;
    esac
    if [[ $cur == -* && $cur != -[0-9]* ]]; then
        COMPREPLY=($(compgen -W '--plan --apply --measure --threads --automation --format --quiet --help --version -q -h' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.@(rpp|RPP|als|song|dawproject)' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _ztrimly ztrimly
