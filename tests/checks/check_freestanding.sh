#!/bin/bash
# Fails when the core library references anything of the hosted C++ library:
# every symbol its objects leave undefined must be defined by another core
# object or be one of the few that a freestanding build supplies itself.
set -euo pipefail
archive="$1"
allowed='^(memcpy|memset|memmove|memcmp|__cxa_pure_virtual|_GLOBAL_OFFSET_TABLE_)$'
defined=$(nm --defined-only -g "$archive" 2>/dev/null | awk 'NF>=3 {print $3}' | sort -u)
undefined=$(nm --undefined-only -g "$archive" 2>/dev/null | awk 'NF>=2 {print $NF}' | sort -u)
bad=$(comm -23 <(printf '%s\n' "$undefined") <(printf '%s\n' "$defined") | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
    echo "core library references symbols of the hosted library:"
    printf '%s\n' "$bad" | c++filt | sed 's/^/  /'
    exit 1
fi
echo "core library is freestanding: every symbol it uses is its own or allowed"
