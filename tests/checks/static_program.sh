#!/bin/bash
# The statically linked program (linegate_static, for the virtual-machine
# test's guest) calls no resolver: it has no getaddrinfo or other name-service
# lookup in it, a numeric address is still taken (IPv4 and IPv6 in brackets),
# and a host name is refused before any connection, with the reason noted.
# The installed program (linegate) links the shared C and C++ libraries.
#
#   static_program.sh LINEGATE LINEGATE_STATIC
set -euo pipefail
dynamic=$1 static=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/linegate-static.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

nm "$static" >"$work/symbols"
grep -q ' T main$' "$work/symbols" || fail "linegate_static has no symbol table to check"
lookups=$(grep -E ' [TtUuWw] (getaddrinfo|getaddrinfo_a|gethostbyname[0-9_r]*|getservbyname[_r]*)(@.*)?$' "$work/symbols" || true)
[[ -z $lookups ]] || fail "linegate_static holds lookups: $lookups"
readelf -d "$dynamic" >"$work/dynamic"
for library in libc.so.6 libstdc++.so.6 libgcc_s.so.1; do
    grep -qF "[$library]" "$work/dynamic" || fail "linegate does not link $library"
done
readelf -d "$static" >"$work/static-dynamic"
grep -q NEEDED "$work/static-dynamic" && fail "linegate_static links shared libraries"

# Port 1 on loopback: nothing listens, so a taken address ends refused.
for row in "127.0.0.1|127.0.0.1 port 1: Connection refused" "[::1]|[::1] port 1: Connection refused" \
    "localhost|cannot resolve localhost: Name or service not known"; do
    host=${row%%|*} note=${row#*|}
    status=0
    env -i LINEGATE_PORTS="rfc2217://$host:1" LINEGATE_TRACE="$work/trace" "$static" 1 \
        </dev/null >/dev/null 2>"$work/err" || status=$?
    [[ $status -eq 2 ]] || fail "$host: status $status, expected 2"
    grep -qxF "# rfc2217://$host:1: $note" "$work/trace" || fail "$host: the trace says: $(cat "$work/trace")"
    rm -f "$work/trace"
done
[[ $failures -eq 0 ]] || exit 1
echo "PASS"
