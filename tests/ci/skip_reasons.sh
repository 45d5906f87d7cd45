#!/bin/bash
# Run by ctest before and after the tests (see CTestCustom.cmake in the build
# folder): "clear DIR" empties the folder where skippable.sh keeps the reason
# of each skipped test, "print DIR" lists them after the run, since ctest shows
# no output of a skipped test, even with --output-on-failure.
action=${1:?use: skip_reasons.sh clear|print DIR}
dir=${2:?use: skip_reasons.sh clear|print DIR}
case "$action" in
    clear)
        rm -rf "$dir"
        mkdir -p "$dir"
        ;;
    print)
        shopt -s nullglob
        reasons=("$dir"/*)
        if ((${#reasons[@]} > 0)); then
            echo
            echo "Why tests were skipped:"
            sed 's/^/  /' "${reasons[@]}"
        fi
        ;;
esac
exit 0
