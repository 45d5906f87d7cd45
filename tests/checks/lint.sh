#!/bin/bash
# The static checks CI runs beside the tests: clang-tidy over the Linux
# build's sources in src/ (the checks and their exclusions are in .clang-tidy;
# the DOS platform is compiled for another target and left out),
# clang-format over every C++ file in src/, tests/ and bench/ (the repository's
# .clang-format), and shellcheck over every shell script: each *.sh and each
# file whose "#!" line names sh or bash, .ci/run and the package's maintainer
# scripts among them (the settings are in .shellcheckrc). Any finding at
# warning level or above fails.
#
# Use: bash tests/checks/lint.sh [BUILD_DIR]   (default build; it must hold
# the compile_commands.json of a configured build)
# Needs Debian's clang-tidy and clang-format (14) and shellcheck.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
commands="$build/compile_commands.json"
[[ -f "$commands" ]] || { echo "lint: $commands is missing: configure the build first" >&2; exit 2; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
    { echo "lint: clang-tidy is not installed" >&2; exit 2; }
format=$(command -v clang-format-14 || command -v clang-format) ||
    { echo "lint: clang-format is not installed" >&2; exit 2; }
command -v shellcheck >/dev/null || { echo "lint: shellcheck is not installed" >&2; exit 2; }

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
# The shell scripts: the files of the checkout (git's list, or every file
# outside the build folders of a tree without git) that end in .sh or start
# with "#!" naming sh or bash.
list_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z
    else
        find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0'
    fi
}
scripts=()
while IFS= read -r -d '' file; do
    [[ -f "$file" ]] || continue
    if [[ "$file" == *.sh ]]; then
        scripts+=("$file")
    elif IFS= read -r first <"$file" 2>/dev/null && [[ "$first" =~ ^\#!.*/(env\ +)?(ba)?sh([[:space:]]|$) ]]; then
        scripts+=("$file")
    fi
done < <(list_files)
((${#scripts[@]} > 0)) || { echo "lint: no shell scripts found" >&2; exit 2; }
if ! shellcheck -x --severity=warning "${scripts[@]}"; then
    echo "lint: shellcheck found something (above)"
    status=1
else
    echo "lint: shellcheck: ${#scripts[@]} shell scripts clean"
fi
exit "$status"
