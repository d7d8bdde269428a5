#!/usr/bin/env bash
# `cmake --install` of the build tree given: the installed tolvs finds its module and the host library in the
# prefix, not in the build tree, and runs the demo period.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/tolvs-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
tolvs=$prefix/bin/tolvs
fail() { echo "install test: $*" >&2; exit 1; }

[ -x "$tolvs" ] || fail "no $tolvs"
module_line=$("$tolvs" --version | sed -n 2p)
[ "$module_line" = "module: $prefix/lib/libtolvs.so" ] || fail "--version says '$module_line'"
for binary in "$tolvs" "$prefix/lib/libtolvs.so"; do
  host=$(ldd "$binary" | awk '$1 == "libtolvs_host.so" { print $3 }')
  [ "$(realpath "$host")" = "$prefix/lib/libtolvs_host.so" ] || fail "$binary loads libtolvs_host.so from '$host'"
done

"$tolvs" demo --db "$prefix/demo.db" >/dev/null
summary=$("$tolvs" run --db "$prefix/demo.db" --year 2024 --month 3)
grep -q '^period run: 9 loans, 24 entries$' <<<"$summary" || fail "the run printed: $summary"
echo "installed tolvs ran the demo period from $prefix"
