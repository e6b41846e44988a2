# Sourced by the completion tests: the options as the program's help page names them.
# help_options GRIDSPILL prints one line per option, "short long takes-value values...", from
# "  -i, --include-hidden <INCLUDE_HIDDEN>" and, on the next line,
# "[possible values: none, rows, columns, both]".
help_options() {
  local help table
  help=$("$1" --help) || { echo "FAILED: $1 --help" >&2; return 1; }
  table=$(awk '
    function flush() { if (short != "") print short, long, takes, values; short = "" }
    /^  -[A-Za-z], --[a-z-]+/ {
      flush(); short = $1; sub(/,$/, "", short); long = $2; takes = ($3 ~ /^</) ? 1 : 0; values = ""; next }
    short != "" && /\[possible values: / {
      v = $0; sub(/.*\[possible values: /, "", v); sub(/\].*/, "", v); gsub(/,/, "", v); values = v }
    END { flush() }' <<< "$help")
  if [[ $(wc -l <<< "$table") -lt 10 || $(grep -c ' 1 [a-z]' <<< "$table") -lt 4 ]]; then
    echo "FAILED: read fewer than ten options, or fewer than four with fixed values, from the help page:
$table" >&2
    return 1
  fi
  printf '%s\n' "$table"
}

# sorted_words PREFIX WORD...: the words, sorted, each after PREFIX, on one line.
sorted_words() {
  local prefix=$1
  shift
  printf '%s\n' "$@" | sed '/^$/d' | sort | sed "s/^/$prefix/" | tr '\n' ' ' | sed 's/ $//'
}
