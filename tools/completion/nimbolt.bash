# Bash completion for nimbolt: the command letters first, then its switches,
# and archives (*.nbt) where d, t and l expect them.
_nimbolt() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "e d t l --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    case "$cur" in
    -*)
        local switches="-d -f -m -o -t -a -j -r -L -C -y -n -p"
        case "$command" in
        [dD]) switches="-d -f -j -C -k -y -n --" ;;
        [tTlL]) switches="-j" ;;
        esac
        COMPREPLY=($(compgen -W "$switches" -- "$cur"))
        return
        ;;
    esac
    case "$command" in
    [dDtTlL])
        # Archives, and folders to reach them; after "--" of d, entry names are free text.
        local word
        for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
            [ "$word" = -- ] && return
        done
        COMPREPLY=($(compgen -f -X '!*.nbt' -- "$cur") $(compgen -d -- "$cur"))
        ;;
    *)
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
}
complete -o filenames -F _nimbolt nimbolt
