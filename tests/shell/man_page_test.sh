#!/usr/bin/env bash
# The man page renders without a single groff warning, both as written in doc/
# and as installed (the build's copy, whose header, and so its footer, carries
# the date of the source and the project's version, and which differs from doc/
# in that header alone). The script that writes it takes the date from
# SOURCE_DATE_EPOCH, else from the commit checked out, else from the page's
# modification time.
#   man_page_test.sh SOURCE_PAGE BUILT_PAGE VERSION MAN_PAGE_SCRIPT
set -euo pipefail
source_page=$1 built_page=$2 version=$3 script=$4
export LC_ALL=C.UTF-8

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

command -v groff > /dev/null || { echo "FAILED: groff is missing (bash scripts/install-deps)" >&2; exit 1; }

# lint PAGE: every warning groff has (-ww), on a terminal's width and on its default device; and
# man's own rendering. A compressed page is read as man reads it.
lint() {
  local page=$1 warnings
  warnings=$( { gzip -dcf "$page" | groff -ww -z -man -Tutf8 -rLL=78n; gzip -dcf "$page" | groff -ww -z -man; } 2>&1 ||
    echo "groff failed")
  [[ -z $warnings ]] || fail "$page: $(head -20 <<< "$warnings")"
  if command -v man > /dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null || echo "man failed")
    [[ -z $warnings ]] || fail "man -l $page: $warnings"
  fi
}
lint "$source_page"
lint "$built_page"
lint "$built_page.gz"

header=$(grep '^\.TH ' "$built_page" || true)
[[ $header =~ ^\.TH\ GRIDSPILL\ 1\ \"([0-9]{4}-[0-9]{2}-[0-9]{2})\"\ \"gridspill\ ${version//./\\.}\"\  ]] ||
  fail "the installed page's header '$header' does not give a date and gridspill $version"
date=${BASH_REMATCH[1]-}
if command -v man > /dev/null; then
  footer=$(MANWIDTH=80 man -l "$built_page" 2> /dev/null | tail -1)
  [[ $footer =~ ^gridspill\ ${version//./\\.}\ +$date\ +GRIDSPILL\(1\)$ ]] ||
    fail "the installed page's footer is '$footer', not gridspill $version, $date and GRIDSPILL(1)"
fi
changed=$(diff "$source_page" "$built_page" | grep -c '^[<>]' || true)
[[ $changed -eq 2 ]] || fail "the installed page differs from $source_page in more than its header:
$(diff "$source_page" "$built_page")"
cmp -s <(gzip -dc "$built_page.gz") "$built_page" || fail "$built_page.gz is not $built_page compressed"

# The date, from each of its sources in turn. page_date [VAR=VALUE...] SOURCE_DIR: the date the
# script writes into a copy of the page, with the environment given.
command -v git > /dev/null || { echo "FAILED: git is missing" >&2; exit 1; }
cmake=$(command -v cmake)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page_date() {
  local dir=${*: -1}
  env -u SOURCE_DATE_EPOCH "${@:1:$#-1}" "$cmake" -DSOURCE="$work/gridspill.1" -DSOURCE_DIR="$dir" \
    -DOUTPUT="$work/out.1" -DVERSION=9.8.7 -P "$script" > "$work/log" 2>&1 || { echo "(failed)"; return; }
  sed -n 's/^\.TH GRIDSPILL 1 "\([^"]*\)" "gridspill 9\.8\.7" .*/\1/p' "$work/out.1"
}
cp "$source_page" "$work/gridspill.1"
touch -d '2019-07-08 12:00 UTC' "$work/gridspill.1"
mkdir -p "$work/repo/sub" "$work/plain"
git -C "$work/repo" init -q
GIT_COMMITTER_DATE='2021-03-04T23:30:00-05:00' GIT_AUTHOR_DATE='2021-03-04T23:30:00-05:00' \
  git -C "$work/repo" -c user.name=t -c user.email=t@invalid commit -q --allow-empty -m one
check_date() {
  local label=$1 want=$2 got
  shift 2
  got=$(page_date "$@")
  [[ $got == "$want" ]] || fail "date $label: '$got', not '$want' ($(cat "$work/log"))"
}
check_date "from SOURCE_DATE_EPOCH, before the commit's" 2023-11-14 SOURCE_DATE_EPOCH=1700000000 "$work/repo"
check_date "from the commit, in UTC" 2021-03-05 "$work/repo"
check_date "from the commit, SOURCE_DATE_EPOCH empty" 2021-03-05 SOURCE_DATE_EPOCH= "$work/repo"
check_date "without git: the page's time" 2019-07-08 "$work/plain"
check_date "in a folder of another checkout: the page's time" 2019-07-08 "$work/repo/sub"
mkdir "$work/no-git" && ln -s "$(command -v gzip)" "$work/no-git/gzip"
touch -d '2018-05-06 12:00 UTC' "$work/gridspill.1"  # a new text, so that gzip runs too
check_date "without git on PATH: the page's time" 2018-05-06 PATH="$work/no-git" "$work/repo"
check_date "from a SOURCE_DATE_EPOCH that is no number" "(failed)" SOURCE_DATE_EPOCH=yesterday "$work/repo"
cmp -s <(gzip -dc "$work/out.1.gz") "$work/out.1" || fail "the script's .gz is not its page compressed"
# The same text again: the files are left as they are.
touch -d '2000-01-01 UTC' "$work/out.1" "$work/out.1.gz"
page_date "$work/plain" > /dev/null
[[ $(stat -c %Y "$work/out.1") == $(date -d '2000-01-01 UTC' +%s) && $(stat -c %Y "$work/out.1.gz") == $(date -d '2000-01-01 UTC' +%s) ]] ||
  fail "the script rewrote a page whose text did not change"

if (( failures )); then
  exit 1
fi
echo "the man page renders without warnings; as installed, its footer names gridspill $version and $date;" \
  "its date comes from SOURCE_DATE_EPOCH, the commit, or the page's time"
