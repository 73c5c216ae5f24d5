#!/usr/bin/env bash
# Instruction counts of the walk under callgrind: puftest on W1 (ZCONNECT) and
# W2 (Zerberus), 1,000,000 small messages each, beside the floor on the same
# files; the totals, the instructions per message, and where they go (the
# functions with the most instructions, inclusive and self). Unlike times,
# the counts do not depend on what else the machine is doing.
#
#   bash bench/profile.sh        from the repository's root; needs valgrind
#
# The build is the benchmark's (link-time optimisation inlines most of the
# walk into one function, so the line figures say more than the function
# figures there). NO_LTO=1 profiles, in addition, a build without it (same
# optimisation level and hardening), where every function keeps its own
# figures. Environment as for bench/run.sh, and WORKLOADS (default "W1 W2"),
# TOP (lines of each list, default 25). The callgrind files stay in the
# workload directory, for callgrind_annotate --auto=yes and the like.
set -euo pipefail

# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
workloads=${WORKLOADS:-W1 W2}
top=${TOP:-25}
command -v valgrind >/dev/null || {
    echo "valgrind is needed (apt-get install valgrind)" >&2
    exit 1
}

bench_build
builds=("$puftest")
if [ "${NO_LTO:-0}" = 1 ]; then
    # A configuration of its own: the link-time optimisation is set for the
    # shipped configurations only.
    plain=$build-no-lto
    echo "== build ($plain)" >&2
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$repo" -B "$plain" "${generator[@]}" -DCMAKE_BUILD_TYPE=Profile \
        -DCMAKE_CXX_FLAGS_PROFILE="-O2 -g -DNDEBUG -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2" \
        -DPUFTEST_TESTS=OFF >/dev/null
    cmake --build "$plain" --target puftest >/dev/null
    builds+=("$plain/puftest")
fi

# The program's total instructions from a callgrind file.
total_ir() { awk '/^summary:/ {print $2} /^totals:/ {print $2}' "$1" | head -1; }
# The lists of callgrind_annotate without its preamble and without the chain
# from the program's start to the walk (99.9% and more), paths shortened.
functions() {
    callgrind_annotate "$@" 2>/dev/null | sed -n '/file:function/,/^$/p' | sed '1,2d' |
        grep -v -E '\((100\.0|99\.9[0-9])%\)' |
        sed -e "s|$repo/||g" -e 's|(anonymous namespace)|anon|g' | head -n "$top"
}

for w in $workloads; do
    generate_workload "$w"
    read -r format count _ <<<"${workload_args[$w]}"
    file=$(file_of "$w")
    out=$data/callgrind.$w
    echo "== $w: floor" >&2
    valgrind --tool=callgrind --callgrind-out-file="$out.floor" "$tools/floor" "$format" "$file" \
        </dev/null >"$out.floor.txt" 2>/dev/null
    [ "$(cat "$out.floor.txt")" = "$count" ] || {
        echo "FAILED: $w: the floor counted $(cat "$out.floor.txt"), generated $count" >&2
        exit 1
    }
    floor_ir=$(total_ir "$out.floor")
    for binary in "${builds[@]}"; do
        tag=lto
        [ "$binary" = "$puftest" ] || tag=no-lto
        echo "== $w: puftest ($tag)" >&2
        # Output to /dev/null as the timed runs have it to a file: the
        # counter's updates are written at once to a character device, which
        # costs system time, not instructions.
        valgrind --tool=callgrind --callgrind-out-file="$out.$tag" "$binary" "$file" \
            </dev/null >/dev/null 2>/dev/null
        ir=$(total_ir "$out.$tag")
        echo
        awk -v w="$w" -v t="$tag" -v n="$count" -v ir="$ir" -v f="$floor_ir" 'BEGIN {
            printf "%s (%s): puftest %.0f Ir, %.0f per message; floor %.0f Ir, %.0f per message; puftest/floor %.2f\n",
                w, t, ir, ir / n, f, f / n, ir / f
        }'
        echo
        echo "Inclusive:"
        functions --inclusive=yes "$out.$tag"
        echo
        echo "Self:"
        functions "$out.$tag"
    done
done
