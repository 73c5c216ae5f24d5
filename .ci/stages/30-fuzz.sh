#!/usr/bin/env bash
# Fuzzing under AddressSanitizer and UndefinedBehaviorSanitizer: the checked-in
# regression inputs once, then each libFuzzer target for a bounded time from
# the seed corpus. Any crash, sanitizer report, timeout or leak fails the stage;
# the input that caused it is printed so it can be saved under fuzz/regressions/.
#
# PUFTEST_FUZZ_SECONDS sets the time per target (default 60); the stage also runs
# by hand, e.g. PUFTEST_FUZZ_SECONDS=1800 bash .ci/stages/30-fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib.sh

# clang 16: the sources use std::source_location, which clang 14 cannot compile
# with this system's C++ library.
ci_install cmake ninja-build clang-16 libclang-rt-16-dev

start=$SECONDS
cmake --preset fuzz
cmake --build --preset fuzz
echo "fuzz build: $((SECONDS - start)) s"

# Reports with source lines; the runtime does not find the symbolizer itself.
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null; then
        export ASAN_SYMBOLIZER_PATH
        ASAN_SYMBOLIZER_PATH=$(readlink -f "$(command -v "$symbolizer")")
        break
    fi
done

seconds=${PUFTEST_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(read_header check_buffer repair_plan)

for target in "${targets[@]}"; do
    regressions=fuzz/regressions/$target
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "build-fuzz/fuzz/${target}_fuzz" -timeout=10 "$regressions"/* >"$work/$target-regressions.log" 2>&1 || {
            tail -n 60 "$work/$target-regressions.log"
            echo "fuzz: $target fails on a regression input"
            exit 1
        }
        echo "fuzz: $target passes its $(ls "$regressions" | wc -l) regression inputs"
    fi
done

# All targets at once, each on its own core; new inputs go to a scratch
# corpus, never into the checked-in seeds.
declare -A pids
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
        -dict=fuzz/puffer.dict -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
        corpus=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | sed -n 's/.*corp: \([^ ]*\).*/\1/p')
        echo "fuzz: $target: $runs executions in ${seconds} s, corpus $corpus (units/bytes), no finding"
    else
        failed=1
        tail -n 80 "$work/$target.log"
        for artifact in "$work/$target-"*; do
            [ -e "$artifact" ] || continue
            echo "fuzz: $target finding ${artifact##*/}, base64:"
            base64 -w0 "$artifact"
            echo
        done
        echo "fuzz: $target FAILED"
    fi
done
echo "fuzz stage: $((SECONDS - start)) s"
exit "$failed"
