#!/usr/bin/env bash
# Benchmark of the buffer walk: builds puftest and the bench tools in their own
# build directory, writes the five workloads once, then times puftest, the
# yardstick (one pread per message) and `cat FILE > /dev/null` interleaved,
# round after round, and prints a table of medians and ratios.
#
#   bash bench/run.sh            from the repository's root, nothing else needed
#
# Environment: PUFTEST_BENCH_DATA (workload directory, default $TMPDIR or /tmp
# /puftest-bench; about 2 GB of disk, 22 GB apparent), PUFTEST_BENCH_BUILD
# (default build-bench), ROUNDS (default 9, at least 5), WORKLOADS (default
# "W1 W2 W3 W4 W5 W6"). Exit status: 0 all targets met, 3 a target missed,
# 1 the tools disagree or a run failed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PUFTEST_BENCH_BUILD:-$repo/build-bench}
data=${PUFTEST_BENCH_DATA:-${TMPDIR:-/tmp}/puftest-bench}
rounds=${ROUNDS:-9}
workloads=${WORKLOADS:-W1 W2 W3 W4 W5 W6}
if [ "$rounds" -lt 5 ]; then
    echo "ROUNDS must be at least 5" >&2
    exit 1
fi

# name: format count body-bytes bodies (prose; sparse: holes; flat: prose
# without empty lines, which format detection reads through to the end)
declare -A workload_args=(
    [W1]="zconnect 1000000 64 prose"
    [W2]="zerberus 1000000 64 prose"
    [W3]="zconnect 20000 65536 prose"
    [W4]="zconnect 20000 1048576 sparse"
    [W5]="zconnect 1000 1024 prose"
    [W6]="zerberus 4080 65536 flat"
)

echo "== build ($build)" >&2
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPUFTEST_TESTS=OFF >/dev/null
cmake --build "$build" --target puftest >/dev/null
tools=$build/bench-tools
mkdir -p "$tools" "$data"
c++ -O2 -std=c++17 -o "$tools/gen_buffer" "$repo/bench/gen_buffer.cpp"
cc -O2 -o "$tools/yardstick" "$repo/bench/yardstick.c"
cc -O2 -o "$tools/measure" "$repo/bench/measure.c"
puftest=$build/puftest

# A workload is written again only when its arguments or the generator changed.
gen_sum=$(cksum <"$repo/bench/gen_buffer.cpp")
for w in $workloads; do
    read -r format count body sparse <<<"${workload_args[$w]}"
    file=$data/$w.buf
    stamp="$format $count $body $sparse $gen_sum"
    if [ -f "$file" ] && [ "$(cat "$file.stamp" 2>/dev/null)" = "$stamp" ]; then
        continue
    fi
    echo "== generate $w: $format, $count messages, $body-byte bodies" >&2
    flag=()
    [ "$sparse" = prose ] || flag=(--"$sparse")
    rm -f "$file.stamp"
    "$tools/gen_buffer" "$format" "$count" "$body" "$file" "${flag[@]}" >&2
    echo "$stamp" >"$file.stamp"
done

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
maximum() { sort -g | tail -1; }
# The last count that puftest wrote on its progress line.
puftest_count() { tr -d '\r' <"$1" | tr '\b' '\n' | grep -a -E '^ *[0-9]+$' | tail -1 | tr -d ' '; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# run_one LABEL OUTFILE COMMAND...: appends "seconds rss" to $data/LABEL.times
run_one() {
    local label=$1 out=$2
    shift 2
    local seconds rss code
    read -r seconds rss code < <("$tools/measure" "$out" "$@")
    [ "$code" = 0 ] || fail "$label exited with $code: $*"
    echo "$seconds $rss" >>"$data/$label.times"
}

results=()
for w in $workloads; do
    read -r format count body sparse <<<"${workload_args[$w]}"
    file=$data/$w.buf
    # Runs of a few tens of milliseconds are at the mercy of a busy machine:
    # the small workloads get three times the rounds.
    n_rounds=$rounds
    [ "$count" -le 20000 ] && n_rounds=$((rounds * 3))
    echo "== $w: warm-up and $n_rounds rounds" >&2
    cat "$file" >/dev/null
    rm -f "$data"/{puftest,yardstick,cat}.times
    for round in $(seq 0 "$n_rounds"); do
        run_one puftest "$data/puftest.out" "$puftest" "$file"
        run_one yardstick "$data/yardstick.out" "$tools/yardstick" "$format" "$file"
        run_one cat /dev/null cat "$file"
        grep -aq 'Pufferdatei ist ok' "$data/puftest.out" || fail "$w: puftest did not find the buffer sound"
        got_p=$(puftest_count "$data/puftest.out")
        got_y=$(cat "$data/yardstick.out")
        [ "$got_p" = "$count" ] && [ "$got_y" = "$count" ] ||
            fail "$w: counted puftest $got_p, yardstick $got_y, generated $count"
        if [ "$round" = 0 ]; then # the warm-up round is not counted
            rm -f "$data"/{puftest,yardstick,cat}.times
        fi
    done
    tp=$(cut -d' ' -f1 "$data/puftest.times" | median)
    ty=$(cut -d' ' -f1 "$data/yardstick.times" | median)
    tc=$(cut -d' ' -f1 "$data/cat.times" | median)
    rp=$(cut -d' ' -f2 "$data/puftest.times" | maximum)
    ry=$(cut -d' ' -f2 "$data/yardstick.times" | maximum)
    size=$(stat -c %s "$file")
    results+=("$w $format $count $size $tp $ty $tc $rp $ry")
done

# System calls per message (strace -c counts every call of the process).
syscalls=()
if command -v strace >/dev/null; then
    for w in W1 W3; do
        case " $workloads " in *" $w "*) ;; *) continue ;; esac
        read -r format count body sparse <<<"${workload_args[$w]}"
        for tool in puftest yardstick; do
            cmd=("$puftest" "$data/$w.buf")
            [ "$tool" = yardstick ] && cmd=("$tools/yardstick" "$format" "$data/$w.buf")
            # Standard output to a file, as in the timed runs: on a character
            # device puftest passes every counter update on at once.
            strace -c -o "$data/strace.txt" "${cmd[@]}" </dev/null >"$data/strace.out"
            calls=$(awk '$NF == "total" {print $4}' "$data/strace.txt")
            syscalls+=("$w $tool $calls $count")
        done
    done
fi

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), rounds: $rounds, three times that for 20,000 messages or fewer (median wall time; peak RSS is the largest of all rounds)"
echo
echo "| Workload | Messages | File size | puftest | msgs/s | yardstick | cat | puftest/yardstick | puftest/cat | peak RSS puftest | peak RSS yardstick |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for line in "${results[@]}"; do
    read -r w format count size tp ty tc rp ry <<<"$line"
    awk -v w="$w" -v f="$format" -v n="$count" -v s="$size" -v tp="$tp" -v ty="$ty" -v tc="$tc" \
        -v rp="$rp" -v ry="$ry" 'BEGIN {
        name = (f == "zconnect") ? "ZCONNECT" : "Zerberus"
        printf "| %s %s | %d | %.1f MiB | %.1f ms | %.2f M | %.1f ms | %.1f ms | %.2f | %.2f | %.1f MiB | %.1f MiB |\n",
            w, name, n, s / 1048576, tp * 1000, n / tp / 1e6, ty * 1000, tc * 1000, tp / ty, tp / tc, rp / 1024, ry / 1024
    }'
done
if [ ${#syscalls[@]} -gt 0 ]; then
    echo
    echo "| System calls (strace -c) | Workload | calls | per message |"
    echo "|---|---|---:|---:|"
    for line in "${syscalls[@]}"; do
        read -r w tool calls count <<<"$line"
        awk -v w="$w" -v t="$tool" -v c="$calls" -v n="$count" \
            'BEGIN { printf "| %s | %s | %d | %.4f |\n", t, w, c, c / n }'
    done
fi

# Targets: W1 and W2 at most 0.33 of the yardstick, W3 at most 1.2 of it,
# W3 and W4 within 1.2 of each other per message, W6 (read through once by
# format detection) at most 2.5 times cat, peak RSS at most 8 MiB.
echo
missed=0
verdict() { # verdict TEXT CONDITION(awk expression on the values)
    if awk "BEGIN { exit !($2) }"; then
        echo "target met:    $1"
    else
        echo "target MISSED: $1"
        missed=1
    fi
}
declare -A tp_of ty_of tc_of n_of
for line in "${results[@]}"; do
    read -r w format count size tp ty tc rp ry <<<"$line"
    tp_of[$w]=$tp
    ty_of[$w]=$ty
    tc_of[$w]=$tc
    n_of[$w]=$count
    verdict "$w peak RSS $rp KiB <= 8192 KiB" "$rp <= 8192"
done
for w in W1 W2; do
    [ -n "${tp_of[$w]:-}" ] && verdict "$w puftest/yardstick <= 0.33" "${tp_of[$w]} / ${ty_of[$w]} <= 0.33"
done
if [ -n "${tp_of[W3]:-}" ]; then
    verdict "W3 puftest/yardstick <= 1.2" "${tp_of[W3]} / ${ty_of[W3]} <= 1.2"
fi
if [ -n "${tp_of[W3]:-}" ] && [ -n "${tp_of[W4]:-}" ]; then
    a="${tp_of[W3]} / ${n_of[W3]}"
    b="${tp_of[W4]} / ${n_of[W4]}"
    verdict "W3 and W4 per message within 1.2 of each other" "($a) <= 1.2 * ($b) && ($b) <= 1.2 * ($a)"
fi
if [ -n "${tp_of[W6]:-}" ]; then
    verdict "W6 puftest/cat <= 2.5" "${tp_of[W6]} / ${tc_of[W6]} <= 2.5"
fi
[ "$missed" = 0 ] || exit 3
