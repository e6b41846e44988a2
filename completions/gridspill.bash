# bash completion for gridspill: options, the names of the option types (after
# the option, or attached: --trim=end, -tend, -t=end), and workbook files
# (.xlsx, .xlsm, .xltx, .xltm) for FILE.

# Sets values to the possible values of option $1, for every form it is completed in: after the
# option, or attached to it. Empty for a free value; fails for a flag or any other word.
_gridspill_values() {
  case "$1" in
    -i|--include-hidden) values="none rows columns both" ;;
    -f|--fill-merged-cells) values="none horizontal vertical both" ;;
    -t|--trim) values="end start both none" ;;
    -n|--number-rows) values="as-is sequential none" ;;
    -s|--separator|-r|--replace-separator-by|-w|--worksheet) values="" ;;  # free values: nothing to offer
    -k|--skip-rows|-e|--end-of-line|-R|--replace-end-of-line-by) values="" ;;
    *) return 1 ;;
  esac
}

_gridspill() {
  local options="-l --list-worksheets -s --separator -r --replace-separator-by -i --include-hidden
    -f --fill-merged-cells -w --worksheet -t --trim -n --number-rows -k --skip-rows -e --end-of-line
    -R --replace-end-of-line-by -h --help"
  COMPREPLY=()

  # bash cuts words at "=" (it is in COMP_WORDBREAKS): "--trim=en" comes as "--trim", "=", "en".
  # The words that no blank parts in the line are joined again, up to the cursor's.
  local line=${COMP_LINE:0:COMP_POINT} words=() i word
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ ${#words[@]} -gt 0 && ${line:0:1} != [[:blank:]] &&
          ( $word == =* || ${words[-1]} == *= ) ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
    line=${line#"${line%%[![:blank:]]*}"}
    line=${line#"$word"}
  done
  local cur=${words[-1]} prev=
  [[ ${#words[@]} -gt 1 ]] && prev=${words[-2]}

  local values option value
  if _gridspill_values "$prev"; then
    option="" value=$cur
  elif [[ $cur == --*=* ]]; then
    option="${cur%%=*}=" value=${cur#*=}
    _gridspill_values "${option%=}" || return 0
  elif [[ $cur == -[!-]?* ]] && _gridspill_values "${cur:0:2}"; then
    option=${cur:0:2} value=${cur:2}
    [[ $value == =* ]] && option+="=" value=${value#=}
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  else
    compopt -o filenames 2>/dev/null
    # A plain pattern (xlsx, xlsm, xltx, xltm in any case): bash without bash-completion has no extglob.
    mapfile -t COMPREPLY < <(compgen -f -X '!*.[xX][lL][sStT][xXmM]' -- "$cur"; compgen -d -- "$cur")
    return 0
  fi
  [[ -n $values ]] || return 0
  # bash replaces the word after its last word break: with "=" a break, the value alone.
  [[ $COMP_WORDBREAKS == *=* ]] && option=${option##*=}
  COMPREPLY=($(compgen -P "$option" -W "$values" -- "$value"))
  return 0
}
complete -F _gridspill gridspill
