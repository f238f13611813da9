#!/usr/bin/env bash
# The layer check on a small tree: an include that goes up or across the layers fails with a
# message naming the file, the include and what the folder may use; allowed includes, system
# headers and headers of no listed folder pass.
# Usage: check_layers_test.sh CMAKE CHECK_SCRIPT
set -uo pipefail
cmake=$1 script=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tmp/src/core/text" "$tmp/src/core/commands" "$tmp/src/widget"
cat > "$tmp/layers.txt" <<'TABLE'
core/text: core/text
core/commands: core/commands core/text
widget: widget core/commands core/text
TABLE
printf '#include "core/text/text.h"\n#include <vector>\n#include "core/build_config.h"\n' > "$tmp/src/core/text/text.cc"
printf '#pragma once\n#include "core/text/text.h"\n' > "$tmp/src/core/commands/link.h"
printf '#include "core/commands/link.h"\n  #  include "core/text/text.h"\n' > "$tmp/src/widget/view.cc"

check() { "$cmake" -DROOT="$tmp/src" -DTABLE="$tmp/layers.txt" -DSTAMP="$tmp/stamp" -P "$script" > "$tmp/out" 2>&1; }

check || fail "allowed includes: $(cat "$tmp/out")"
[ -f "$tmp/stamp" ] || fail "no stamp after a clean check"

# Upward (text uses commands) and across (commands uses the widget), also in a header.
rm -f "$tmp/stamp"
printf '#include "core/commands/link.h"\n' >> "$tmp/src/core/text/text.cc"
printf '#include "widget/view.h"\n' >> "$tmp/src/core/commands/link.h"
if check; then fail "violations passed"; fi
[ -f "$tmp/stamp" ] && fail "stamp written despite violations"
grep -qF 'core/text/text.cc includes "core/commands/link.h" (core/commands), but core/text may use only core/text' "$tmp/out" ||
  fail "upward include not named: $(cat "$tmp/out")"
grep -qF 'core/commands/link.h includes "widget/view.h" (widget), but core/commands may use only core/commands, core/text' "$tmp/out" ||
  fail "include across not named: $(cat "$tmp/out")"
grep -q 'widget/view.cc' "$tmp/out" && fail "an allowed include was reported: $(cat "$tmp/out")"

# One file kept apart from part of what its folder may use: widget/api.h may not include
# widget/view.h nor anything of core/commands, though the rest of widget may.
cat > "$tmp/layers.txt" <<'TABLE'
core/text: core/text
core/commands: core/commands core/text
widget: widget core/commands core/text
widget/api.h: except widget/view.h core/commands
TABLE
printf '#include "core/text/text.h"\n' > "$tmp/src/core/text/text.cc"
printf '#pragma once\n#include "core/text/text.h"\n' > "$tmp/src/core/commands/link.h"
printf '#pragma once\n#include "core/text/text.h"\n#include "widget/view_model.h"\n' > "$tmp/src/widget/api.h"
rm -f "$tmp/stamp"
check || fail "a file rule refused what it allows: $(cat "$tmp/out")"
[ -f "$tmp/stamp" ] || fail "no stamp after a clean check with a file rule"
printf '#include "widget/view.h"\n#include "core/commands/link.h"\n' >> "$tmp/src/widget/api.h"
rm -f "$tmp/stamp"
if check; then fail "a file rule's exceptions passed"; fi
[ -f "$tmp/stamp" ] && fail "stamp written despite a file rule's violations"
grep -qF 'widget/api.h includes "widget/view.h", but widget/api.h may not include widget/view.h, core/commands' "$tmp/out" ||
  fail "denied header not named: $(cat "$tmp/out")"
grep -qF 'widget/api.h includes "core/commands/link.h", but widget/api.h may not include' "$tmp/out" ||
  fail "header of a denied folder not named: $(cat "$tmp/out")"
grep -q 'widget/view.cc' "$tmp/out" && fail "a file without a rule was reported: $(cat "$tmp/out")"
# A rule for a file that is not there is an error in the table, not a pass.
echo 'widget/gone.h: except core/text' >> "$tmp/layers.txt"
if check; then fail "a rule for a missing file passed"; fi
grep -q 'widget/gone.h, which' "$tmp/out" || fail "missing file not named: $(cat "$tmp/out")"

[ "$failures" -eq 0 ] && echo "layer check: all passed"
[ "$failures" -eq 0 ]
