# shellcheck shell=bash disable=SC2034 # the variables are for the scripts that source this file
# Shared by the benchmark scripts (sourced): where things are, the workloads,
# the build of puftest and the bench tools, and the writing of a workload.
# Environment: PUFTEST_BENCH_DATA, PUFTEST_BENCH_DISK, PUFTEST_BENCH_BUILD, as
# bench/run.sh describes them.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PUFTEST_BENCH_BUILD:-$repo/build-bench}
data=${PUFTEST_BENCH_DATA:-${TMPDIR:-/tmp}/puftest-bench}
disk=${PUFTEST_BENCH_DISK:-$data}
tools=$build/bench-tools
puftest=$build/puftest

# name: format count body-bytes bodies [generator options] (prose; sparse:
# holes; flat: prose without empty lines, which format detection reads through
# to the end). W7: 1,000 messages, then one whose body fills the file to 256
# MiB and whose header declares 512 MiB, a torn giant message of running text
# with nothing in it that looks like a header. W8: 256 MiB, the first
# message's length 1,000 bytes too large, so that it ends inside the second
# message's body. W9: 64 MiB, 1,000 messages, then one that declares 128 MiB
# and whose body is lines beginning with EMP:, ABS:, EDA: and BET: and no
# empty line (a place a header could begin on every line, none of them ends).
declare -A workload_args=(
    [W1]="zconnect 1000000 64 prose"
    [W2]="zerberus 1000000 64 prose"
    [W3]="zconnect 20000 65536 prose"
    [W4]="zconnect 20000 1048576 sparse"
    [W5]="zconnect 1000 1024 prose"
    [W6]="zerberus 4080 65536 flat"
    [W7]="zconnect 1000 1024 prose --size=268435456 --declare-last=536870912"
    [W8]="zconnect 4080 65536 prose --declare-first=66536"
    [W9]="zconnect 1000 1024 prose --size=67108864 --declare-last=134217728 --header-lines"
)

# W10: the repair of a buffer of small messages: W1's 1,000,000 messages, the
# 500,000th with the length "6x", which the repair corrects; everything
# before and after it is kept as it is. Written to the disk, as W8.
workload_args[W10]="zconnect 1000000 64 prose --length-text=500000:6x"

# Builds puftest as it is shipped (RelWithDebInfo, with link-time optimisation
# where the compiler has it) and the bench tools.
bench_build() {
    echo "== build ($build)" >&2
    local generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPUFTEST_TESTS=OFF >/dev/null
    cmake --build "$build" --target puftest >/dev/null
    mkdir -p "$tools" "$data"
    c++ -O2 -std=c++17 -o "$tools/gen_buffer" "$repo/bench/gen_buffer.cpp"
    cc -O2 -o "$tools/yardstick" "$repo/bench/yardstick.c"
    cc -O2 -o "$tools/floor" "$repo/bench/floor.c"
    cc -O2 -o "$tools/measure" "$repo/bench/measure.c"
}

file_of() { case $1 in W8 | W10) echo "$disk/$1.buf" ;; *) echo "$data/$1.buf" ;; esac; }

# A workload is written again only when its arguments or the generator changed.
generate_workload() { # generate_workload NAME
    local format count body kind options file stamp flag
    read -r format count body kind options <<<"${workload_args[$1]}"
    file=$(file_of "$1")
    stamp="${workload_args[$1]} $(cksum <"$repo/bench/gen_buffer.cpp")"
    if [ -f "$file" ] && [ "$(cat "$file.stamp" 2>/dev/null)" = "$stamp" ]; then
        return
    fi
    echo "== generate $1: $format, $count messages, $body-byte bodies $options" >&2
    flag=()
    [ "$kind" = prose ] || flag=(--"$kind")
    # shellcheck disable=SC2206 # the options are words
    flag+=($options)
    mkdir -p "$(dirname "$file")"
    rm -f "$file.stamp"
    "$tools/gen_buffer" "$format" "$count" "$body" "$file" "${flag[@]}" >&2
    echo "$stamp" >"$file.stamp"
}
