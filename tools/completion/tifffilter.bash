# bash completion for tifffilter: its commands, options and their values, and
# TIFF files as inputs.
_tifffilter() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    local command= word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD - 1}"; do
        case $word in
        info | convert | import) command=$word; break ;;
        esac
    done
    case $previous in
    -f | --format)
        COMPREPLY=($(compgen -W "bmp png wmf" -- "$current"))
        return ;;
    --page)
        COMPREPLY=($(compgen -W "0 all" -- "$current"))
        return ;;
    --background)
        COMPREPLY=($(compgen -W "white black" -- "$current"))
        return ;;
    --depth)
        COMPREPLY=($(compgen -W "8 16" -- "$current"))
        return ;;
    -j | --jobs | --png-level | --threads | --fit)
        COMPREPLY=()
        return ;;
    esac
    case $current in
    --format=*)
        COMPREPLY=($(compgen -P --format= -W "bmp png wmf" -- "${current#--format=}"))
        return ;;
    --page=*)
        COMPREPLY=($(compgen -P --page= -W "0 all" -- "${current#--page=}"))
        return ;;
    --background=*)
        COMPREPLY=($(compgen -P --background= -W "white black" -- "${current#--background=}"))
        return ;;
    --depth=*)
        COMPREPLY=($(compgen -P --depth= -W "8 16" -- "${current#--depth=}"))
        return ;;
    -*)
        local options="--help --version"
        local reader="--classic --extended --page="
        case $command in
        info) options+=" --verbose --json $reader" ;;
        convert) options+=" $reader --background= --depth= --format= --png-level= --jobs= --threads= --fit=" ;;
        import) options+=" $reader --background= --format= --jobs= --threads= --fit=" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$current"))
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return ;;
    esac
    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "info convert import" -- "$current"))
        return
    fi
    # TIFF files and folders; convert and import also offer their outputs.
    compopt -o filenames 2>/dev/null
    local name
    COMPREPLY=()
    while IFS= read -r name; do
        if [ -d "$name" ]; then
            COMPREPLY+=("$name")
            continue
        fi
        case ${name,,} in
        *.tif | *.tiff) COMPREPLY+=("$name") ;;
        *.bmp | *.png | *.wmf) [ "$command" != info ] && COMPREPLY+=("$name") ;;
        esac
    done < <(compgen -f -- "$current")
}
complete -F _tifffilter tifffilter
