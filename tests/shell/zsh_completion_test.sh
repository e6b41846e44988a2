#!/usr/bin/env bash
# The zsh completion, loaded by compinit in an interactive zsh on a pseudo-terminal
# (zsh's zpty), offers what the program's own help page names: every option, and
# for each option with a fixed set of values exactly those values, after the
# option and attached to it (--trim=, -tb); nothing for a free value; workbooks
# and folders for FILE. Each line is typed and completed as a user would; every
# candidate that reaches compadd is recorded.
#   zsh_completion_test.sh COMPLETION_FOLDER GRIDSPILL
set -uo pipefail
completions=$(realpath "$1") binary=$2
export LC_ALL=C

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

command -v zsh > /dev/null || { echo "FAILED: zsh is missing (bash scripts/install-deps)" >&2; exit 1; }
source "$(dirname "$0")/help_options.sh"
table=$(help_options "$binary") || exit 1

cases=() expected=()
add() { cases+=("$1"); expected+=("$2"); }
all_options=$(awk '{ print $1; print $2 }' <<< "$table" | sort | tr '\n' ' ' | sed 's/ $//')
long_options=$(awk '{ print $2 }' <<< "$table" | sort | tr '\n' ' ' | sed 's/ $//')
files="BIG.XLSX book.xlsx folder macro.xlsm my\\ book.xlsx"  # as zsh inserts them, quoted
add "gridspill -" "$all_options"
add "gridspill --" "$long_options"
add "gridspill --fill" "--fill-merged-cells"
while read -r short long takes values; do
  [[ $takes == 1 ]] || continue
  # shellcheck disable=SC2086 # one word per value
  sorted=$(sorted_words "" $values)
  for option in "$short" "$long"; do
    add "gridspill $option " "$sorted"
  done
  add "gridspill $long=" "$sorted"
  add "gridspill -l $long=" "$sorted"
  if [[ -n $values ]]; then
    first=${values%% *}
    prefix=${first:0:1}
    # shellcheck disable=SC2086
    narrowed=$(sorted_words "" $(tr ' ' '\n' <<< "$values" | grep "^$prefix"))
    add "gridspill $long=$prefix" "$narrowed"
    add "gridspill $short$prefix" "$narrowed"
    add "gridspill $long=$first " "$files"
  fi
done <<< "$table"
add "gridspill " "$files"
add "gridspill -s , b" "book.xlsx"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/books" "$work/books/folder" "$work/home"
touch "$work/books/book.xlsx" "$work/books/BIG.XLSX" "$work/books/macro.xlsm" "$work/books/notes.txt" "$work/books/old.xls" \
  "$work/books/my book.xlsx"
printf '%s\n' "${cases[@]}" > "$work/cases"

# The inner zsh: compinit over the completion's folder; compadd wrapped to write the words it keeps
# after matching (compadd -O) to $OUT; ^T completes and then writes the end mark.
cat > "$work/home/.zshrc" << 'EOF'
fpath=("$COMPLETIONS" $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  local -a kept
  builtin compadd -O kept "$@"
  (( $#kept )) && print -rl -- $kept >> "$OUT"
  builtin compadd "$@"
}
complete_and_mark() { zle complete-word; print -r -- "--end--" >> "$OUT"; }
zle -N complete_and_mark
bindkey '^T' complete_and_mark
PS1='> '
EOF
# The outer zsh types each case, waits for the mark (10 s at most) and prints the candidates,
# sorted, on one line.
cat > "$work/drive.zsh" << 'EOF'
zmodload zsh/zpty || exit 1
zpty inner zsh -i || exit 1
while IFS= read -r line; do
  : > "$OUT"
  zpty -w -n inner "$line"$'\C-t'
  for i in {1..200}; do
    [[ -s $OUT && $(tail -1 "$OUT") == --end-- ]] && break
    sleep 0.05
  done
  [[ $(tail -1 "$OUT") == --end-- ]] || { print -r -- "(no answer)"; continue; }
  grep -v '^--end--$' "$OUT" | sort -u | tr '\n' ' ' | sed 's/ $//'
  print
  zpty -w -n inner $'\C-e\C-u'
done < "$CASES"
zpty -d inner
EOF
output=$(cd "$work/books" && ZDOTDIR="$work/home" COMPLETIONS="$completions" OUT="$work/out" CASES="$work/cases" \
  zsh -f "$work/drive.zsh")
status=$?
[[ $status -eq 0 ]] || { echo "FAILED: the driving zsh ended with status $status:
$output" >&2; exit 1; }
mapfile -t got <<< "$output"
for i in "${!cases[@]}"; do
  [[ ${got[$i]-} == "${expected[$i]}" ]] || fail "'${cases[$i]}' completes to '${got[$i]-}', not '${expected[$i]}'"
done

if (( failures )); then
  exit 1
fi
echo "zsh completion: ${#cases[@]} cases as the help page names them, attached values included"
