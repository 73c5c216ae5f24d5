#!/usr/bin/env bash
# Layers: every #include between folders of src/ is allowed by .ci/layers.txt, and every
# source file that can end the run with a run-time error has a number in the table of
# source files in src/base/ending.cpp (a file without one would be reported as FFFF).
set -euo pipefail
cd "$(dirname "$0")/../.."

declare -A allowed=()
while read -r line; do
    line=${line%%#*}
    [ -n "${line//[[:space:]]/}" ] || continue
    folder=${line%%:*}
    allowed[$folder]=" ${line#*:} "
done <.ci/layers.txt

failures=0
# The top folder under src/ of a source file; src/main.cpp is "main".
folder_of() {
    local rest=${1#src/}
    if [ "$rest" = "${rest%%/*}" ]; then
        echo "${rest%.*}"
    else
        echo "${rest%%/*}"
    fi
}

while read -r file; do
    from=$(folder_of "$file")
    if [ -z "${allowed[$from]+set}" ]; then
        echo "layers: $file: folder '$from' is not in .ci/layers.txt" >&2
        failures=$((failures + 1))
        continue
    fi
    while read -r target; do
        to=${target%%/*}
        [ "$to" = "$target" ] && continue  # a system or same-folder header without a folder
        [ "$to" = "$from" ] && continue
        if [[ "${allowed[$from]}" != *" $to "* ]]; then
            echo "layers: $file includes $target: '$from' may not include '$to'" >&2
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'src/*.cpp' 'src/*.h')

# Calls that report the caller's line in "Runtime error NNN at FFFF:LLLL.", at once or in
# the outcome they hand back.
ending_calls='\b(PUFTEST_END_IF_FAILED|PUFTEST_RETURN_IF_FAILED|FailedWith|RefusedAs|RuntimeError|LocationOf|WriteConsole(Text|Line|LineEnd|LineWithName|DataLine|Flush))[[:space:]]*\('
numbered=$(sed -n 's/^[[:space:]]*{"\([^"]*\)", 0x[0-9A-Fa-f]\{4\}},.*/\1/p' src/base/ending.cpp)
if [ -z "$numbered" ]; then
    echo "layers: no source-file table found in src/base/ending.cpp" >&2
    exit 1
fi
while read -r file; do
    case $file in
        # The declarations themselves, whose default argument is the caller's place.
        src/base/ending.h | src/base/console.h | src/base/outcome.h) continue ;;
    esac
    grep -qE "$ending_calls" "$file" || continue
    if ! grep -qxF "${file#src/}" <<<"$numbered"; then
        echo "layers: $file can end the run with a run-time error but has no number in src/base/ending.cpp" >&2
        failures=$((failures + 1))
    fi
done < <(git ls-files 'src/*.cpp' 'src/*.h' | grep -v '^src/platform/')
# A table entry for a file that no longer exists would hide a renamed one.
while read -r entry; do
    if [ ! -f "src/$entry" ]; then
        echo "layers: src/base/ending.cpp numbers src/$entry, which does not exist" >&2
        failures=$((failures + 1))
    fi
done <<<"$numbered"

if [ "$failures" -ne 0 ]; then
    echo "layers: $failures problem(s)" >&2
    exit 1
fi
echo "layers: includes follow .ci/layers.txt; every file that can end the run has a number"
