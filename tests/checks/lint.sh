#!/bin/bash
# The static checks CI runs beside the tests: clang-tidy over the Linux
# build's sources in src/ (the checks and their exclusions are in .clang-tidy;
# the DOS platform is compiled for another target and left out), and
# clang-format over every C++ file in src/, tests/ and bench/ (the repository's
# .clang-format). Any finding fails.
#
# Use: bash tests/checks/lint.sh [BUILD_DIR]   (default build; it must hold the
# compile_commands.json of a configured build)
# Needs Debian's clang-tidy and clang-format (14).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
commands="$build/compile_commands.json"
[[ -f "$commands" ]] || { echo "lint: $commands is missing: configure the build first" >&2; exit 2; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
    { echo "lint: clang-tidy is not installed" >&2; exit 2; }
format=$(command -v clang-format-14 || command -v clang-format) ||
    { echo "lint: clang-format is not installed" >&2; exit 2; }

status=0
mapfile -t sources < <(sed -n 's|^ *"file": "\(.*\)",\{0,1\}$|\1|p' "$commands" |
    grep "^$(pwd -P)/src/" | grep -v "/src/platform/dos/" | sort -u)
((${#sources[@]} > 0)) || { echo "lint: no sources of src/ in $commands" >&2; exit 2; }
# clang-tidy counts the warnings it hides in system headers on standard error;
# only its findings are of interest.
if ! printf '%s\0' "${sources[@]}" |
    xargs -0 -n 4 -P "$(nproc)" "$tidy" -p "$build" --quiet 2> >(grep -v ' warnings\{0,1\} generated\.$' >&2); then
    echo "lint: clang-tidy found something (above)"
    status=1
else
    echo "lint: clang-tidy: ${#sources[@]} files of src/ clean"
fi

mapfile -d '' -t files < <(find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if ! "$format" --dry-run --Werror "${files[@]}"; then
    echo "lint: clang-format would change the files above (run clang-format -i on them)"
    status=1
else
    echo "lint: clang-format: ${#files[@]} files of src/, tests/ and bench/ formatted"
fi
exit "$status"
