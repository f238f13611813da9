# Helpers for the command-line tests: source this, with QUOREL set to the binary.
failures=0
passes=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# expect NAME STATUS EXPECTED_STDOUT -- COMMAND…   (stdout compared exactly; stderr kept in $tmp/err)
expect() {
  local name=$1 status=$2 want=$3
  shift 4
  local got rc
  got=$("$@" 2>"$tmp/err")
  rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$want" ]; then
    echo "FAIL: $name: exit $rc (want $status)"
    echo "  got:  $got"
    echo "  want: $want"
    echo "  stderr: $(cat "$tmp/err")"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

# expect_err NAME TEXT: the last command's standard error contains TEXT.
expect_err() {
  if ! grep -qF -- "$2" "$tmp/err"; then
    echo "FAIL: $1: stderr lacks '$2': $(cat "$tmp/err")"
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
