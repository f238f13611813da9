#!/usr/bin/env bash
# Help pages and command-line mistakes: in the tool's own words, never the argument library's.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

# Every help page, searched for the library's type names, checks and labels.
commands=("" link "state check" "remote token" "remote parse" "remote command" "eq presets" "headphones list"
  "headphones show" "headphones guess" "correction parse" "config check" "config get" "hearing report"
  "bridge manifest chromium" "bridge manifest firefox" process "widget render" "widget serve" mixer "mixer status" "mixer token" "mixer install" "bridge host" open completion
  volume mute unmute toggle-mute output default-output mute-all mic sleep quiet "profile apply" "profile save"
  "profile delete" "profile rename" "profile list" eq mono auto-level spike-guard balance correction rule remote
  ducking hearing)
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086  # the words of the command
  "$QUOREL" $command --help > "$tmp/help" 2>&1
  expect "help of '$command'" 1 "" -- grep -E '\b(TEXT|INT|UINT|FLOAT|REQUIRED|Excludes|Needs)\b|->| in \[|OR \{' "$tmp/help"
  expect "help of '$command' exits 0" 0 "" -- sh -c "'$QUOREL' $command --help > /dev/null"
done
expect "option placeholders" 0 "  --block FRAMES              frames per processor buffer, 1 to 1048576 (default 512)" -- \
  sh -c "'$QUOREL' process --help | grep -- '--block'"
# (No named option is required at the moment; optional ones carry no mark.)
expect "optional options are not marked" 0 1 -- sh -c "'$QUOREL' bridge manifest firefox --help | grep -c -- '--executable PATH  '"

# Mistakes: "quorel: <area verb>: <why>", exit status 2.
while IFS='|' read -r name words message; do
  eval "set -- $words"
  expect "mistake: $name" 2 "" -- "$QUOREL" "$@"
  expect_err "mistake: $name message" "$message"
  cp "$tmp/err" "$tmp/mistake"
  expect "mistake: $name has no library text" 1 "" -- grep -E 'Run with --help|FAILED|Check |Could not convert|not expected' "$tmp/mistake"
done <<'ROWS'
no area||quorel: missing area; one of:
unknown area|hedphones list|quorel: unknown area "hedphones" (did you mean "headphones"?); expected link, state, remote
no verb|headphones|quorel: headphones: missing verb; one of:
no verb, nested|bridge manifest|quorel: bridge manifest: missing verb; one of:
unknown verb|headphones lst|quorel: headphones: unknown verb "lst" (did you mean "list"?); expected list, show or guess
missing argument|process in.wav|quorel: process: OUT is required
missing value|process in.wav out.wav --eq|quorel: process: --eq needs a value
extra argument|eq presets extra|quorel: eq presets: unexpected argument "extra"
unknown option|eq presets --colour|quorel: eq presets: unexpected argument "--colour"
out of range|widget serve --port 99999|quorel: widget serve: --port: expected a whole number from 0 to 65535, got "99999"
not a choice|widget render --format pdf|quorel: widget render: --format: expected "html", "text" or "json", got "pdf"
excluded pair|process a b --headphone x --correction y|quorel: process: --headphone and --correction cannot be used together
ROWS
"$QUOREL" headphones 2> "$tmp/verbs"
expect "missing verb lists the verbs" 0 "  list   List the models in table order, one per line" -- sed -n 2p "$tmp/verbs"
expect "mistakes point to the help" 0 1 -- sh -c "'$QUOREL' process in.wav 2>&1 | grep -c \"^Run 'quorel process --help' for help.\$\""
expect "version" 0 "quorel 0.1.0" -- "$QUOREL" --version
# The man pages are made per area from this list by CMake, which would split a line at a ";".
expect "area descriptions without ';'" 1 0 -- sh -c "'$QUOREL' __manual | grep -c ';'"
finish
