#!/usr/bin/env bash
# The man page renders without a single groff warning, both as written in doc/
# and as installed (the build's copy, whose header carries the project's
# version and which differs from doc/ in that header alone).
#   man_page_test.sh SOURCE_PAGE BUILT_PAGE VERSION
set -euo pipefail
source_page=$1 built_page=$2 version=$3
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
[[ $header =~ ^\.TH\ GRIDSPILL\ 1\ \"[^\"]+\"\ \"gridspill\ ${version//./\\.}\"\  ]] ||
  fail "the installed page's header '$header' does not name gridspill $version"
changed=$(diff "$source_page" "$built_page" | grep -c '^[<>]' || true)
[[ $changed -eq 2 ]] || fail "the installed page differs from $source_page in more than its header:
$(diff "$source_page" "$built_page")"
cmp -s <(gzip -dc "$built_page.gz") "$built_page" || fail "$built_page.gz is not $built_page compressed"

if (( failures )); then
  exit 1
fi
echo "the man page renders without warnings; as installed, its header names gridspill $version"
