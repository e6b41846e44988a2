#!/usr/bin/env bash
# The bash completion, loaded in a bash child as bash-completion loads it,
# offers what the program's own help page names: every option, and for each
# option with a fixed set of values exactly those values; nothing for a free
# value; workbooks and folders for FILE.
#   completion_test.sh COMPLETION GRIDSPILL
set -uo pipefail
completion=$(realpath "$1") binary=$2
export LC_ALL=C

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# What the help page says: "  -i, --include-hidden <INCLUDE_HIDDEN>" and, on the next line,
# "[possible values: none, rows, columns, both]". Prints "short long takes-value values...".
help=$("$binary" --help) || { echo "FAILED: $binary --help" >&2; exit 1; }
table=$(awk '
  function flush() { if (short != "") print short, long, takes, values; short = "" }
  /^  -[A-Za-z], --[a-z-]+/ {
    flush(); short = $1; sub(/,$/, "", short); long = $2; takes = ($3 ~ /^</) ? 1 : 0; values = ""; next }
  short != "" && /\[possible values: / {
    v = $0; sub(/.*\[possible values: /, "", v); sub(/\].*/, "", v); gsub(/,/, "", v); values = v }
  END { flush() }' <<< "$help")
[[ $(wc -l <<< "$table") -ge 10 ]] || { echo "FAILED: read too few options from the help page:
$table" >&2; exit 1; }

# The child: sources the completion and prints COMPREPLY, sorted, for each line of words it is
# given on standard input (the word under the cursor last, "" for an empty one).
child='
  shopt -s extglob  # as bash-completion has it
  source "$1" || exit 1
  registration=$(complete -p gridspill) || exit 1
  printf "%s\n" "$registration"
  [[ $registration =~ -F\ ([^ ]+) ]] || exit 1
  function=${BASH_REMATCH[1]}
  while IFS= read -r line; do
    eval "COMP_WORDS=($line)"
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    "$function" gridspill "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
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
  [[ $takes == 1 ]] || continue
  sorted=$(tr ' ' '\n' <<< "$values" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  for option in "$short" "$long"; do
    add "gridspill $option ''" "$sorted"
    add "gridspill -l $option ''" "$sorted"
  done
  if [[ -n $values ]]; then
    # A typed prefix narrows the values to those that start with it.
    first=${values%% *}
    prefix=${first:0:1}
    narrowed=$(tr ' ' '\n' <<< "$values" | grep "^$prefix" | sort | tr '\n' ' ' | sed 's/ $//')
    add "gridspill $long $prefix" "$narrowed"
  fi
done <<< "$table"
[[ $(grep -c ' 1 [a-z]' <<< "$table") -ge 4 ]] || fail "the help page names fewer than four options with fixed values:
$table"

# FILE: workbooks and folders, not other files.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
touch "$work/book.xlsx" "$work/macro.xlsm" "$work/notes.txt" "$work/old.xls"
add "gridspill ''" "book.xlsx folder macro.xlsm"
add "gridspill -s , b" "book.xlsx"

input=$(printf '%s\n' "${cases[@]}")
output=$(cd "$work" && bash --norc --noprofile -c "$child" completion "$completion" <<< "$input")
status=$?
[[ $status -eq 0 ]] || { echo "FAILED: the bash child ended with status $status:
$output" >&2; exit 1; }
registration=$(head -1 <<< "$output")
[[ $registration == "complete -F _gridspill gridspill" ]] || fail "complete -p gridspill says '$registration'"
mapfile -t got < <(tail -n +2 <<< "$output")
for i in "${!cases[@]}"; do
  [[ ${got[$i]-} == "${expected[$i]}" ]] || fail "'${cases[$i]}' completes to '${got[$i]-}', not '${expected[$i]}'"
done

if (( failures )); then
  exit 1
fi
echo "bash completion: ${#cases[@]} cases as the help page names them"
