#!/usr/bin/env bash
# The bash completion, loaded in a bash child as bash-completion loads it (and
# as a bare bash sources it, without bash-completion's extglob), offers what
# the program's own help page names: every option, and for each option with a
# fixed set of values exactly those values, after the option and attached to
# it (--trim=, -t=, -tb); nothing for a free value; workbooks and folders for
# FILE. Each line is cut into words as bash cuts it, "=" being a word break or,
# as some users set COMP_WORDBREAKS, not.
#   completion_test.sh COMPLETION GRIDSPILL
set -uo pipefail
completion=$(realpath "$1") binary=$2
export LC_ALL=C

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

source "$(dirname "$0")/help_options.sh"
table=$(help_options "$binary") || exit 1

# The child: sources the completion and prints COMPREPLY, sorted, for each line it is given on
# standard input, typed with the cursor at its end (a final blank starts an empty word). $1 is the
# completion, $2 "extglob" to set it as bash-completion does, $3 "no=" to take "=" out of the word
# breaks.
child='
  [[ $2 == extglob ]] && shopt -s extglob
  [[ $3 == no= ]] && COMP_WORDBREAKS=${COMP_WORDBREAKS//=}
  source "$1" || exit 1
  registration=$(complete -p gridspill) || exit 1
  printf "%s\n" "$registration"
  [[ $registration =~ -F\ ([^ ]+) ]] || exit 1
  function=${BASH_REMATCH[1]}
  while IFS= read -r line; do
    # The words as bash makes them: cut at blanks, and around each run of "=" when it is a break.
    COMP_WORDS=()
    read -ra tokens <<< "$line"
    for token in "${tokens[@]}"; do
      while [[ $COMP_WORDBREAKS == *=* && $token =~ ^([^=]*)(=+)(.*)$ ]]; do
        [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
        COMP_WORDS+=("${BASH_REMATCH[2]}")
        token=${BASH_REMATCH[3]}
      done
      [[ -n $token ]] && COMP_WORDS+=("$token")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE=$line COMP_POINT=${#line}
    # The word readline completes: after the last word break.
    if [[ $COMP_WORDBREAKS == *=* ]]; then word=${line##*[ =]}; else word=${line##* }; fi
    COMPREPLY=()
    "$function" gridspill "$word" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"
    echo
  done'

cases=() expected=()
add() { cases+=("$1"); expected+=("$2"); }
all_options=$(awk '{ print $1; print $2 }' <<< "$table" | sort | tr '\n' ' ' | sed 's/ $//')
long_options=$(awk '{ print $2 }' <<< "$table" | sort | tr '\n' ' ' | sed 's/ $//')
add "gridspill -" "$all_options"
add "gridspill --" "$long_options"
add "gridspill -s , --" "$long_options"
add "gridspill --fill" "--fill-merged-cells"
add "gridspill --x" ""
while read -r short long takes values; do
  if [[ $takes == 0 ]]; then
    add "gridspill $long=" ""  # a flag takes no value
    continue
  fi
  # shellcheck disable=SC2086 # one word per value
  sorted=$(sorted_words "" $values)
  for option in "$short" "$long"; do
    add "gridspill $option " "$sorted"
    add "gridspill -l $option " "$sorted"
  done
  # Attached: after "=" bash completes the value alone; "-tb" is one word, completed whole.
  add "gridspill $long=" "$sorted"
  add "gridspill -l $long=" "$sorted"
  add "gridspill $short=" "$sorted"
  if [[ -n $values ]]; then
    # A typed prefix narrows the values to those that start with it.
    first=${values%% *}
    prefix=${first:0:1}
    # shellcheck disable=SC2086
    narrowed=$(sorted_words "" $(tr ' ' '\n' <<< "$values" | grep "^$prefix"))
    add "gridspill $long $prefix" "$narrowed"
    add "gridspill $long=$prefix" "$narrowed"
    add "gridspill $short=$prefix" "$narrowed"
    # shellcheck disable=SC2086
    add "gridspill $short$prefix" "$(sorted_words "$short" $(tr ' ' '\n' <<< "$values" | grep "^$prefix"))"
    # After the attached value comes FILE.
    add "gridspill $long=$first " "book.xlsx folder macro.xlsm my book.xlsx upper.XLSM"
  else
    add "gridspill ${short}x" ""
  fi
done <<< "$table"

# FILE: workbooks and folders, not other files.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
touch "$work/book.xlsx" "$work/macro.xlsm" "$work/notes.txt" "$work/old.xls" "$work/my book.xlsx" \
  "$work/upper.XLSM"
add "gridspill " "book.xlsx folder macro.xlsm my book.xlsx upper.XLSM"
add "gridspill -s , b" "book.xlsx"
add "gridspill -s = " "book.xlsx folder macro.xlsm my book.xlsx upper.XLSM"  # "=" given as the separator

# run_child LABEL EXTGLOB BREAKS: every case in one child, each reply against its expectation.
# Where "=" is no word break, bash replaces the whole word: a reply after "=" carries what comes
# before it in the word.
run_child() {
  local label=$1 output status registration i want word
  output=$(cd "$work" && bash --norc --noprofile -c "$child" completion "$completion" "$2" "$3" <<< "$input")
  status=$?
  [[ $status -eq 0 ]] || { fail "$label: the bash child ended with status $status:
$output"; return; }
  registration=$(head -1 <<< "$output")
  [[ $registration == "complete -F _gridspill gridspill" ]] || fail "$label: complete -p gridspill says '$registration'"
  mapfile -t got < <(tail -n +2 <<< "$output")
  for i in "${!cases[@]}"; do
    want=${expected[$i]}
    word=${cases[$i]##* }
    if [[ $3 == no= && $word == *=* && -n $want ]]; then
      # shellcheck disable=SC2086 # one word per value
      want=$(sorted_words "${word%=*}=" $want)
    fi
    [[ ${got[$i]-} == "$want" ]] || fail "$label: '${cases[$i]}' completes to '${got[$i]-}', not '$want'"
  done
}
input=$(printf '%s\n' "${cases[@]}")
run_child "with bash-completion" extglob "="
run_child "with \"=\" no word break" extglob no=
run_child "in a bare bash" "" "="

if (( failures )); then
  exit 1
fi
echo "bash completion: ${#cases[@]} cases as the help page names them, attached values included, each in three shells"
