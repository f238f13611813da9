#!/usr/bin/env bash
# The installed package as a consumer sees it: `cmake --install --strip` into a temporary prefix,
# which is then moved elsewhere (the package must not depend on where it was installed), and tiny
# consumers built against it with find_package(Quorel) and with pkg-config, each with no flags of
# its own, then run. Also: a plain configure defaults to Release, the installed tool and libraries
# carry no debug information, every installed header compiles, and no internal header is installed
# or named by an installed one.
# Usage: package_test.sh CMAKE BUILD_DIR SOURCE_DIR CXX
set -uo pipefail
cmake=$1 build=$2 source=$3 cxx=$4
consumer=$source/tests/package/consumer
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What the consumers print.
want_core=$'quorel://volume?app=com.x&value=200\nSpeakers 64\nécole'
want_widget_first='╭──────────────────────────╮'

# A plain configure (no build type given) makes a Release build.
if "$cmake" -S "$source" -B "$tmp/plain" -G Ninja -DQUOREL_BUILD_TESTS=OFF -DQUOREL_BUILD_BENCH=OFF \
     > "$tmp/plain.log" 2>&1; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tmp/plain/CMakeCache.txt")
  [ "$type" = Release ] || fail "default build type: got '$type', want Release"
else
  fail "plain configure: $(tail -n 20 "$tmp/plain.log")"
fi

# Install with --strip, then move the tree.
if ! "$cmake" --install "$build" --prefix "$tmp/staged" --strip > "$tmp/install.log" 2>&1; then
  fail "cmake --install: $(tail -n 20 "$tmp/install.log")"
  exit 1
fi
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix
grep -rqF "$tmp/staged" "$prefix" && fail "the installed tree names its install prefix: $(grep -rlF "$tmp/staged" "$prefix")"

# Stripped: no debug sections in the tool or in any library.
for file in "$prefix"/bin/quorel "$prefix"/lib*/libquorel_*.a "$prefix"/lib/*/libquorel_*.a; do
  [ -e "$file" ] || continue
  readelf -S --wide "$file" 2>/dev/null | grep -q '\.debug_info' && fail "debug information left in ${file#"$prefix"/}"
done

# Headers: no internal folder installed; every header the installed ones name is installed;
# all of them together compile.
include=$prefix/include/quorel
[ -d "$include/core/json" ] || fail "no headers installed under include/quorel"
found=$(find "$include" -type d -name detail)
[ -z "$found" ] || fail "internal headers installed: $found"
while IFS=: read -r header named; do
  [ -e "$include/$named" ] || [ -e "$(dirname "$header")/$named" ] ||
    fail "${header#"$include"/} names $named, which is not installed"
done < <(grep -oE '"(core|widget)/[A-Za-z0-9_/]+\.h"|detail/[A-Za-z0-9_]+\.h' -r "$include" | tr -d '"')

pcdir=$(dirname "$(find "$prefix" -name quorel.pc | head -n 1)")
[ -f "$pcdir/quorel-widget.pc" ] || fail "no quorel-widget.pc beside quorel.pc"
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@"; }
case " $(pc --libs quorel) " in
  *quorel_widget*) fail "the core's pkg-config flags link the widget: $(pc --libs quorel)" ;;
esac

find "$include" -name '*.h' | sort | sed 's|^'"$include"'/\(.*\)$|#include "\1"|' > "$tmp/all_headers.cc"
# shellcheck disable=SC2046  # the flags are separate words
"$cxx" -fsyntax-only $(pc --cflags quorel-widget) "$tmp/all_headers.cc" > "$tmp/headers.log" 2>&1 ||
  fail "the installed headers do not compile together: $(head -n 20 "$tmp/headers.log")"

# The consumers. Each row: how it is built, the program, what its output must be (the widget's:
# its first line).
mkdir -p "$tmp/pc"
build_cmake() {
  "$cmake" -S "$consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    > "$tmp/cmake.log" 2>&1 && "$cmake" --build "$tmp/cmake" >> "$tmp/cmake.log" 2>&1
}
build_pc() {  # PROGRAM SOURCE MODULE
  # shellcheck disable=SC2046
  "$cxx" "$consumer/$2" -o "$tmp/pc/$1" $(pc --cflags --libs "$3") > "$tmp/pc/$1.log" 2>&1
}
if build_cmake; then cmake_built=1; else cmake_built=0; fail "CMake consumer build: $(tail -n 30 "$tmp/cmake.log")"; fi
rows=(
  "cmake core_consumer|$tmp/cmake/core_consumer|all"
  "cmake commands_consumer|$tmp/cmake/commands_consumer|all"
  "cmake widget_consumer|$tmp/cmake/widget_consumer|first"
  "pkg-config quorel|$tmp/pc/core|all"
  "pkg-config quorel-widget|$tmp/pc/widget|first"
)
build_pc core core_consumer.cc quorel || fail "pkg-config quorel build: $(tail -n 30 "$tmp/pc/core.log")"
build_pc widget widget_consumer.cc quorel-widget || fail "pkg-config quorel-widget build: $(tail -n 30 "$tmp/pc/widget.log")"
for row in "${rows[@]}"; do
  IFS='|' read -r name program compare <<< "$row"
  case $name in cmake*) [ "$cmake_built" = 1 ] || continue ;; esac
  [ -x "$program" ] || continue  # its build failure is reported above
  out=$("$program" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$name: exit $status: $out"
  if [ "$compare" = all ]; then
    [ "$out" = "$want_core" ] || fail "$name: printed '$out', want '$want_core'"
  else
    [ "$(head -n 1 <<< "$out")" = "$want_widget_first" ] || fail "$name: printed '$out'"
  fi
done

[ "$failures" -eq 0 ] && echo "package: all passed"
exit $((failures > 0))
