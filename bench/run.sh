#!/usr/bin/env bash
# Benchmark of the buffer walk: builds puftest and the bench tools in their own
# build directory, writes the workloads once, then times puftest beside its
# references, interleaved round after round, and prints tables of medians and
# ratios and which targets are met.
#
# References: the floor (the whole file mapped, each header's end and length
# found with memchr, nothing else), the yardstick (one pread per message),
# `cat FILE > /dev/null`, and for the repair `cp FILE COPY && sync COPY`.
# A ratio to a reference is the median of the ratios of the rounds' pairs (the
# two ran one after the other), of CPU time (user plus system of the child)
# unless the table says wall time: on a shared machine the CPU time of a pair
# moves far less than either wall time.
#
#   bash bench/run.sh            from the repository's root, nothing else needed
#
# Environment: PUFTEST_BENCH_DATA (workload directory, default $TMPDIR or /tmp
# /puftest-bench; about 3 GB of disk, 23 GB apparent), PUFTEST_BENCH_DISK
# (directory for W8 and W10, default the workload directory: it must be on a
# disk file system, not tmpfs, since W8 and W10 measure the writing and
# syncing of a repair;
# about 800 MB), PUFTEST_BENCH_BUILD (default build-bench), ROUNDS (default 9,
# at least 5), WORKLOADS (default "W1 W2 W3 W4 W5 W6 W7 W8 W9 W10"). Exit
# status: 0
# all targets met (a skipped workload is no miss), 3 a target missed, 1 the
# tools disagree or a run failed.
set -euo pipefail

# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
rounds=${ROUNDS:-9}
workloads=${WORKLOADS:-W1 W2 W3 W4 W5 W6 W7 W8 W9 W10}
if [ "$rounds" -lt 5 ]; then
    echo "ROUNDS must be at least 5" >&2
    exit 1
fi

# The references each workload is timed against, after puftest.
declare -A workload_refs=(
    [W1]="floor yardstick cat"
    [W2]="floor yardstick cat"
    [W3]="yardstick cat"
    [W4]="yardstick cat"
    [W5]="yardstick cat"
    [W6]="yardstick cat"
    [W7]="cat"
    [W8]="copy"
    [W9]="cat"
)
workload_refs[W10]="copy"
# The repairs: timed on a fresh damaged copy each round, against cp and sync.
is_repair() { [ "$1" = W8 ] || [ "$1" = W10 ]; }

bench_build

# W8 needs the repair mode and a disk to sync to; without either it is left
# out, with the reason, and everything else runs as usual.
declare -A skipped=()
case " $workloads " in
*" W8 "*)
    mkdir -p "$disk"
    fs_type=$(stat -f -c %T "$disk")
    usage=$("$puftest" --help 2>&1 || true)
    if [[ $usage != *--repair* ]]; then
        skipped[W8]="puftest has no --repair yet (its --help does not list it)"
    elif [ "$fs_type" = tmpfs ] || [ "$fs_type" = ramfs ]; then
        skipped[W8]="$disk is on $fs_type; set PUFTEST_BENCH_DISK to a directory on a disk"
    fi
    ;;
esac
# W10 likewise.
case " $workloads " in
*" W10 "*)
    mkdir -p "$disk"
    if [ -n "${skipped[W8]:-}" ]; then
        skipped[W10]=${skipped[W8]}
    elif [[ $("$puftest" --help 2>&1 || true) != *--repair* ]]; then
        skipped[W10]="puftest has no --repair yet (its --help does not list it)"
    elif [[ $(stat -f -c %T "$disk") =~ ^(tmpfs|ramfs)$ ]]; then
        skipped[W10]="$disk is on $(stat -f -c %T "$disk"); set PUFTEST_BENCH_DISK to a directory on a disk"
    fi
    ;;
esac
active=()
for w in $workloads; do
    [ -n "${workload_args[$w]:-}" ] || {
        echo "unknown workload $w" >&2
        exit 1
    }
    [ -n "${skipped[$w]:-}" ] || active+=("$w")
done

for w in "${active[@]}"; do
    generate_workload "$w"
done

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
maximum() { sort -g | tail -1; }
# The last count that puftest wrote on its progress line.
puftest_count() { tr -d '\r' <"$1" | tr '\b' '\n' | grep -a -E '^ *[0-9]+$' | tail -1 | tr -d ' '; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# run_one LABEL OUTFILE COMMAND...: appends "wall user system rss" to
# $data/LABEL.times
run_one() {
    local label=$1 out=$2
    shift 2
    local wall user sys rss code
    read -r wall user sys rss code < <("$tools/measure" "$out" "$@")
    [ "$code" = 0 ] || fail "$label exited with $code: $*"
    echo "$wall $user $sys $rss" >>"$data/$label.times"
}
# Column of a times file: wall, cpu (user plus system) or rss.
column_of() {
    case $2 in
    wall) awk '{print $1}' "$data/$1.times" ;;
    cpu) awk '{printf "%.6f\n", $2 + $3}' "$data/$1.times" ;;
    user) awk '{print $2}' "$data/$1.times" ;;
    sys) awk '{print $3}' "$data/$1.times" ;;
    rss) awk '{print $4}' "$data/$1.times" ;;
    esac
}
# pair_ratio A B wall|cpu: the median of A / B over the rounds.
pair_ratio() {
    paste -d' ' <(column_of "$1" "$3") <(column_of "$2" "$3") |
        awk '{print ($2 > 0) ? $1 / $2 : 1e9}' | median
}

# Results, one line per workload: name=value pairs, read back by value_of.
declare -A result=()
value_of() { # value_of WORKLOAD NAME
    local pair
    for pair in ${result[$1]}; do
        [ "${pair%%=*}" = "$2" ] && echo "${pair#*=}" && return
    done
    echo -
}

copy=$disk/W8.copy.buf
reference=$disk/W8.reference.buf
# Other work on the machine shows in the load average around the timed part.
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for w in "${active[@]}"; do
    read -r format count body kind options <<<"${workload_args[$w]}"
    file=$(file_of "$w")
    refs=${workload_refs[$w]}
    # Runs of a few tens of milliseconds are at the mercy of a busy machine:
    # the small workloads get three times the rounds. W8 writes and syncs
    # half a gigabyte per round and is long enough as it is.
    n_rounds=$rounds
    [ "$count" -le 20000 ] && ! is_repair "$w" && n_rounds=$((rounds * 3))
    echo "== $w: warm-up and $n_rounds rounds" >&2
    cat "$file" >/dev/null
    size=$(stat -c %s "$file")
    for tool in puftest $refs; do rm -f "$data/$tool.times"; done
    for round in $(seq 0 "$n_rounds"); do
        if is_repair "$w"; then
            # A fresh damaged copy for every repair, written and synced
            # outside the timed part.
            rm -f "$copy" "$copy".bak* "$reference"
            cp "$file" "$copy" && sync "$copy"
            run_one puftest "$data/puftest.out" "$puftest" --repair --yes "$copy"
            grep -aq 'Puffer ist jetzt wieder lesbar' "$data/puftest.out" ||
                fail "$w: puftest did not report the buffer repaired"
            if [ "$round" = 0 ]; then # the repair's result, checked once
                cmp -s "$file" "$copy.bak" || fail "$w: the backup is not the damaged buffer"
                "$puftest" "$copy" </dev/null >"$data/check.out" || fail "$w: the repaired buffer does not check"
                grep -aq 'Pufferdatei ist ok' "$data/check.out" || fail "$w: the repaired buffer is not sound"
                got_p=$(puftest_count "$data/check.out")
                [ "$got_p" = "$count" ] || fail "$w: the repaired buffer has $got_p messages, generated $count"
            fi
            # shellcheck disable=SC2016 # expanded by the inner shell
            run_one copy /dev/null sh -c 'cp "$1" "$2" && sync "$2"' sh "$file" "$reference"
            rm -f "$copy" "$copy".bak* "$reference"
        else
            run_one puftest "$data/puftest.out" "$puftest" "$file"
            got_p=$(puftest_count "$data/puftest.out")
            if [ "$w" = W7 ] || [ "$w" = W9 ]; then
                # A torn last message: the cut is offered and declined (standard
                # input is /dev/null), nothing is changed.
                grep -aq 'letzte Nachricht entfernen' "$data/puftest.out" ||
                    fail "$w: puftest did not offer to cut the torn message"
                [ "$(stat -c %s "$file")" = "$size" ] || fail "$w: puftest changed the buffer"
            else
                grep -aq 'Pufferdatei ist ok' "$data/puftest.out" || fail "$w: puftest did not find the buffer sound"
            fi
            [ "$got_p" = "$count" ] || fail "$w: counted puftest $got_p, generated $count"
            for tool in $refs; do
                case $tool in
                cat) run_one cat /dev/null cat "$file" ;;
                *)
                    run_one "$tool" "$data/$tool.out" "$tools/$tool" "$format" "$file"
                    got=$(cat "$data/$tool.out")
                    [ "$got" = "$count" ] || fail "$w: counted $tool $got, puftest $got_p, generated $count"
                    ;;
                esac
            done
        fi
        if [ "$w" = W9 ]; then
            # W9 also with --repair --no: the plan is made and shown, then
            # declined (exit 1), nothing written.
            read -r wall user sys rss code < <("$tools/measure" "$data/repair.out" "$puftest" --repair --no "$file")
            [ "$code" = 1 ] || fail "$w: puftest --repair --no exited with $code"
            grep -aq 'Puffer nicht repariert' "$data/repair.out" || fail "$w: puftest --repair --no did not decline"
            if [ "$(stat -c %s "$file")" != "$size" ] || [ -e "$file.bak" ]; then
                fail "$w: puftest --repair --no wrote something"
            fi
            [ "$round" = 0 ] || echo "$wall $user $sys $rss" >>"$data/repair.times"
        fi
        if [ "$round" = 0 ]; then # the warm-up round is not counted
            for tool in puftest $refs; do rm -f "$data/$tool.times"; done
        fi
    done
    line="rounds=$n_rounds size=$size"
    for tool in puftest $refs; do
        for what in wall cpu user sys; do
            line+=" $tool.$what=$(column_of "$tool" "$what" | median)"
        done
        line+=" $tool.rss=$(column_of "$tool" rss | maximum)"
        if [ "$tool" != puftest ]; then
            line+=" per.$tool.cpu=$(pair_ratio puftest "$tool" cpu)"
            line+=" per.$tool.wall=$(pair_ratio puftest "$tool" wall)"
        fi
    done
    if [ "$w" = W9 ]; then
        for what in wall cpu; do
            line+=" repair.$what=$(column_of repair "$what" | median)"
            line+=" per.repair.$what=$(pair_ratio repair cat "$what")"
        done
        line+=" repair.rss=$(column_of repair rss | maximum)"
        rm -f "$data/repair.times"
    fi
    result[$w]=$line
done

# System calls per message (strace -c counts every call of the process).
syscalls=()
if command -v strace >/dev/null; then
    for w in W1 W3; do
        [ -n "${result[$w]:-}" ] || continue
        read -r format count body kind options <<<"${workload_args[$w]}"
        tools_here=(puftest yardstick)
        [ "$w" = W1 ] && tools_here+=(floor)
        for tool in "${tools_here[@]}"; do
            cmd=("$puftest" "$data/$w.buf")
            [ "$tool" = puftest ] || cmd=("$tools/$tool" "$format" "$data/$w.buf")
            # Standard output to a file, as in the timed runs: on a character
            # device puftest passes every counter update on at once.
            strace -c -o "$data/strace.txt" "${cmd[@]}" </dev/null >"$data/strace.out"
            calls=$(awk '$NF == "total" {print $4}' "$data/strace.txt")
            syscalls+=("$w $tool $calls $count")
        done
    done
fi

# The system calls of one repair of W10 on a fresh copy: the plan's walks read
# in 128 KiB blocks, as the check's does, and the kept messages are copied in
# large pieces, so a million small messages take a few thousand calls.
if command -v strace >/dev/null && [ -n "${result[W10]:-}" ]; then
    rm -f "$copy" "$copy".bak*
    cp "$(file_of W10)" "$copy"
    strace -c -o "$data/strace.txt" "$puftest" --repair --yes "$copy" </dev/null >"$data/strace.out"
    calls=$(awk '$NF == "total" {print $4}' "$data/strace.txt")
    syscalls+=("W10 puftest-repair $calls $(read -r _ n _ <<<"${workload_args[W10]}" && echo "$n")")
    rm -f "$copy" "$copy".bak*
fi

name_of() { [ "$1" = zconnect ] && echo ZCONNECT || echo Zerberus; }
# Formatting of a value, "-" where there is none.
ms() { awk -v t="$1" 'BEGIN {if (t == "-") print t; else printf "%.1f ms", t * 1000}'; }
ratio() { awk -v r="$1" 'BEGIN {if (r == "-") print r; else printf "%.2f", r}'; }
mib() { awk -v s="$1" 'BEGIN {printf "%.1f MiB", s / 1048576}'; }
kib_as_mib() { awk -v s="$1" 'BEGIN {if (s == "-") print s; else printf "%.1f MiB", s / 1024}'; }
walks=()
for w in "${active[@]}"; do
    case $w in W7 | W8 | W9 | W10) ;; *) walks+=("$w") ;; esac
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $load_start at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end, rounds: $rounds, three times that for 20,000 messages or fewer but W8 (peak RSS is the largest of all rounds)"
if [ ${#walks[@]} -gt 0 ]; then
    echo
    echo "Wall time, median of the rounds:"
    echo
    echo "| Workload | Messages | File size | puftest | msgs/s | yardstick | cat | puftest/yardstick | puftest/cat | peak RSS puftest | peak RSS yardstick |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for w in "${walks[@]}"; do
        read -r format count body kind options <<<"${workload_args[$w]}"
        tp=$(value_of "$w" puftest.wall)
        ty=$(value_of "$w" yardstick.wall)
        tc=$(value_of "$w" cat.wall)
        awk -v w="$w $(name_of "$format")" -v n="$count" -v s="$(value_of "$w" size)" -v tp="$tp" \
            -v ty="$ty" -v tc="$tc" -v rp="$(value_of "$w" puftest.rss)" \
            -v ry="$(value_of "$w" yardstick.rss)" 'BEGIN {
            printf "| %s | %d | %.1f MiB | %.1f ms | %.2f M | %.1f ms | %.1f ms | %.2f | %.2f | %.1f MiB | %.1f MiB |\n",
                w, n, s / 1048576, tp * 1000, n / tp / 1e6, ty * 1000, tc * 1000, tp / ty, tp / tc, rp / 1024, ry / 1024
        }'
    done

    echo
    # The kernel splits CPU time between user and system by sampling at its clock
    # ticks, but scales the two so that their sum is the exact run time: on short
    # runs the split is coarse, the sum is not.
    echo "CPU time (user plus system), median of the rounds; ratios: median of the rounds' pairs:"
    echo
    echo "| Workload | puftest | user | system | floor | yardstick | cat | cat user | cat system | puftest/floor | puftest/yardstick | puftest/cat |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for w in "${walks[@]}"; do
        read -r format count body kind options <<<"${workload_args[$w]}"
        echo "| $w $(name_of "$format") | $(ms "$(value_of "$w" puftest.cpu)") | $(ms "$(value_of "$w" puftest.user)") | $(ms "$(value_of "$w" puftest.sys)") | $(ms "$(value_of "$w" floor.cpu)") | $(ms "$(value_of "$w" yardstick.cpu)") | $(ms "$(value_of "$w" cat.cpu)") | $(ms "$(value_of "$w" cat.user)") | $(ms "$(value_of "$w" cat.sys)") | $(ratio "$(value_of "$w" per.floor.cpu)") | $(ratio "$(value_of "$w" per.yardstick.cpu)") | $(ratio "$(value_of "$w" per.cat.cpu)") |"
    done
fi

# shellcheck disable=SC2016 # the backquotes are Markdown
declare -A reference_name=([W7]='`cat W7 > /dev/null`' [W8]='`cp W8 copy && sync copy`')
declare -A reference_tool=([W7]=cat [W8]=copy)
# shellcheck disable=SC2016 # the backquotes are Markdown
reference_name[W10]='`cp W10 copy && sync copy`'
reference_tool[W10]=copy
if [ -n "${result[W7]:-}" ] || [ -n "${result[W8]:-}" ] || [ -n "${result[W10]:-}" ] ||
    [ ${#skipped[@]} -gt 0 ]; then
    echo
    echo "The damaged buffers (W7: puftest on the torn giant message; W8, W10: puftest --repair --yes on a fresh copy); ratios: median of the rounds' pairs:"
    echo
    echo "| Workload | Messages | File size | reference | puftest wall | reference wall | puftest/reference wall | puftest CPU | reference CPU | puftest/reference CPU | peak RSS puftest |"
    echo "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|"
    for w in W7 W8 W10; do
        [ -n "${result[$w]:-}" ] || continue
        read -r format count body kind options <<<"${workload_args[$w]}"
        r=${reference_tool[$w]}
        echo "| $w $(name_of "$format") | $count | $(mib "$(value_of "$w" size)") | ${reference_name[$w]} | $(ms "$(value_of "$w" puftest.wall)") | $(ms "$(value_of "$w" "$r.wall")") | $(ratio "$(value_of "$w" "per.$r.wall")") | $(ms "$(value_of "$w" puftest.cpu)") | $(ms "$(value_of "$w" "$r.cpu")") | $(ratio "$(value_of "$w" "per.$r.cpu")") | $(kib_as_mib "$(value_of "$w" puftest.rss)") |"
    done
    for w in "${!skipped[@]}"; do
        echo
        echo "$w skipped: ${skipped[$w]}"
    done
fi

if [ -n "${result[W9]:-}" ]; then
    echo
    echo "W9, the torn message of header lines: puftest (the check, the cut declined) and puftest --repair --no, each against \`cat W9 > /dev/null\`; ratios: median of the rounds' pairs:"
    echo
    echo "| Run | File size | puftest wall | cat wall | puftest/cat wall | puftest CPU | cat CPU | puftest/cat CPU | peak RSS puftest |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for run in puftest repair; do
        label=check
        [ "$run" = repair ] && label="--repair --no"
        ratio_wall=per.cat.wall ratio_cpu=per.cat.cpu
        [ "$run" = repair ] && ratio_wall=per.repair.wall ratio_cpu=per.repair.cpu
        echo "| W9 $label | $(mib "$(value_of W9 size)") | $(ms "$(value_of W9 "$run.wall")") | $(ms "$(value_of W9 cat.wall)") | $(ratio "$(value_of W9 "$ratio_wall")") | $(ms "$(value_of W9 "$run.cpu")") | $(ms "$(value_of W9 cat.cpu)") | $(ratio "$(value_of W9 "$ratio_cpu")") | $(kib_as_mib "$(value_of W9 "$run.rss")") |"
    done
fi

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

# Targets: W1 and W2 at most 1.5 times the floor's CPU time and at most 2.5
# times cat's (shown with the user and system time of both); W3 and W5 at
# most 1.1 times the yardstick's; W4 within 1.2 of W3 per message (CPU time);
# W6 (read through once by format detection) at most 2.5 times cat's; W7 at
# most 3 times cat's; W9, the check and --repair --no, each at most 3 times
# cat's; W8 and W10 at most 3 times the wall time of the copy and sync
# (wall time: the syncs wait for the disk, and that wait is the cost); peak
# RSS at most 8 MiB everywhere.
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
for w in "${active[@]}"; do
    rp=$(value_of "$w" puftest.rss)
    verdict "$w peak RSS $rp KiB <= 8192 KiB" "$rp <= 8192"
done
target_ratio() { # target_ratio WORKLOAD REFERENCE wall|cpu LIMIT
    [ -n "${result[$1]:-}" ] || return 0
    local r
    r=$(value_of "$1" "per.$2.$3")
    verdict "$1 puftest/$2 $3 time $(ratio "$r") <= $4" "$r <= $4"
}
target_ratio W1 floor cpu 1.5
target_ratio W2 floor cpu 1.5
# The CPU time against cat's, with the user and system time of each: the
# system time is the reading, which both do.
target_cpu_split() { # target_cpu_split WORKLOAD REFERENCE LIMIT
    [ -n "${result[$1]:-}" ] || return 0
    local r split
    r=$(value_of "$1" "per.$2.cpu")
    split="puftest user $(ms "$(value_of "$1" puftest.user)"), system $(ms "$(value_of "$1" puftest.sys)")"
    split+="; $2 user $(ms "$(value_of "$1" "$2.user")"), system $(ms "$(value_of "$1" "$2.sys")")"
    verdict "$1 puftest/$2 CPU time $(ratio "$r") <= $3 ($split)" "$r <= $3"
}
target_cpu_split W1 cat 2.5
target_cpu_split W2 cat 2.5
target_ratio W3 yardstick cpu 1.1
target_ratio W5 yardstick cpu 1.1
if [ -n "${result[W3]:-}" ] && [ -n "${result[W4]:-}" ]; then
    a="$(value_of W3 puftest.cpu) / $(read -r _ n _ <<<"${workload_args[W3]}" && echo "$n")"
    b="$(value_of W4 puftest.cpu) / $(read -r _ n _ <<<"${workload_args[W4]}" && echo "$n")"
    verdict "W4 CPU time per message within 1.2 of W3's" "($b) <= 1.2 * ($a) && ($a) <= 1.2 * ($b)"
fi
target_ratio W6 cat cpu 2.5
target_ratio W7 cat cpu 3
target_ratio W8 copy wall 3
target_ratio W10 copy wall 3
target_ratio W9 cat cpu 3
if [ -n "${result[W9]:-}" ]; then
    r=$(value_of W9 per.repair.cpu)
    verdict "W9 puftest --repair --no/cat cpu time $(ratio "$r") <= 3" "$r <= 3"
fi
for w in "${!skipped[@]}"; do
    echo "target skipped: $w (${skipped[$w]})"
done
[ "$missed" = 0 ] || exit 3
