# bash completion for gridspill: options, the names of the option types, and
# workbook files (.xlsx, .xlsm, .xltx, .xltm) for FILE.
_gridspill() {
  local cur prev
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local options="-l --list-worksheets -s --separator -r --replace-separator-by -i --include-hidden
    -f --fill-merged-cells -w --worksheet -t --trim -n --number-rows -k --skip-rows -e --end-of-line
    -R --replace-end-of-line-by -h --help"

  case "$prev" in
    -i|--include-hidden) COMPREPLY=($(compgen -W "none rows columns both" -- "$cur")); return 0 ;;
    -f|--fill-merged-cells) COMPREPLY=($(compgen -W "none horizontal vertical both" -- "$cur")); return 0 ;;
    -t|--trim) COMPREPLY=($(compgen -W "end start both none" -- "$cur")); return 0 ;;
    -n|--number-rows) COMPREPLY=($(compgen -W "as-is sequential none" -- "$cur")); return 0 ;;
    -s|--separator|-r|--replace-separator-by|-w|--worksheet|-k|--skip-rows|-e|--end-of-line|-R|--replace-end-of-line-by)
      return 0 ;;  # free values: nothing to offer
  esac

  case "$cur" in
    --*=*) return 0 ;;
    -*) COMPREPLY=($(compgen -W "$options" -- "$cur")); return 0 ;;
  esac
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -X '!*.@(xlsx|xlsm|xltx|xltm|XLSX|XLSM|XLTX|XLTM)' -- "$cur") $(compgen -d -- "$cur"))
  return 0
}
complete -F _gridspill gridspill
